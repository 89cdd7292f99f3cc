#pragma once

// Running one of the project's programs from a test, as a user would.

#include <QString>
#include <QStringList>

namespace quillet::test {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` with `args` to its end. The event loop keeps turning meanwhile, so that a
// device this test serves in-process answers the program.
ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 10000);

}  // namespace quillet::test
