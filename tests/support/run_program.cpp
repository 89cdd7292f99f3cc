/*
 * Starts a program, waits for its end and returns its exit code with both outputs decoded as
 * UTF-8.
 */
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "support/wait.h"

namespace quillet::test {

ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
    // A timeout fails the test but does not return early; QProcess's destructor then kills a
    // program still running.
    EXPECT_TRUE(WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
        << program.toStdString() << " did not finish";
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace quillet::test
