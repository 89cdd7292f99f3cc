#pragma once

// The quillet-device program as the process tests run it: started with QProcess, stopped with a
// signal. QUILLET_DEVICE_PROGRAM names the program.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStringList>

#include "support/wait.h"

namespace emulator_test {

// Starts the program and waits for its first "listening" line, which it prints once every
// address listens.
inline bool StartDevice(QProcess& process, const QStringList& args) {
    process.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), args);
    if (!process.waitForStarted(5000)) return false;
    return quillet::test::WaitFor(
        [&] {
            return process.canReadLine() &&
                   process.readLine().startsWith("quillet-device listening");
        },
        5000);
}

// Sends `signal` and waits for the program to end by itself; its exit code.
inline int StopDevice(QProcess& process, int signal = SIGTERM) {
    ::kill(static_cast<pid_t>(process.processId()), signal);
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
}

}  // namespace emulator_test
