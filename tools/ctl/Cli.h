#pragma once

// The quillet-ctl command line: parses the arguments, checks every file and value, runs the
// devices on the calling thread's event loop and prints the results.

#include <QStringList>
#include <QTextStream>

namespace ctl {

enum ExitCode {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // a device step failed, the run was interrupted, or diff found a difference
    EXIT_USAGE = 2,   // bad usage, or a bad file or value; nothing was sent
};

struct CtlIo {
    QTextStream& out;
    QTextStream& err;
    bool progress = false;  // draw the progress line on `err` (it is a terminal)
};

// `arguments` starts with the program name, as QCoreApplication::arguments() does.
int RunCtl(const QStringList& arguments, CtlIo& io);

}  // namespace ctl
