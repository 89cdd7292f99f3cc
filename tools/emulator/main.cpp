// quillet-device: the emulated device server as a foreground program.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "cmdline/UsageText.h"
#include "emulator/CommandLine.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/DeviceFleet.h"

namespace {

// Runs a fleet of emulated devices on the Qt event loop until SIGINT or SIGTERM arrives, then
// closes it. The signal handler only writes a byte into a socket pair; a notifier on the other end
// reads it and quits the loop, so shutdown runs as ordinary code. The stop path is in place before
// the fleet is built, and the fleet's signals are connected before it listens. Bad usage exits
// with 2, failed setup with 1.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// The pair must exist before the first handler is installed, since the handler writes to it. Only
// the write end is non-blocking: if the buffer is full the handler drops its byte instead of
// hanging, and the bytes already queued still stop the program.
bool InstallStopSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return false;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void PrintLine(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    // Output to a pipe or file is fully buffered by default, so without this flush a waiting
    // script would not see the line yet.
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's own event dispatcher rather than GLib's: every client of a fleet of emulated devices
    // waits on this one thread, and GLib's loop costs it more per watched socket
    // (docs/PERFORMANCE.md). Only for this process, not its children.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen) qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!dispatcherChosen) qunsetenv("QT_NO_GLIB");
    DeviceCommandLine cmd;
    QString error;
    if (!ParseDeviceCommandLine(app.arguments().mid(1), cmd, &error)) {
        std::fputs(cmdline::UsageErrorText(QStringLiteral("quillet-device"), error)
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return 2;
    }
    if (cmd.help) {
        std::fputs(DeviceUsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (cmd.version) {
        PrintLine(stdout, QStringLiteral("quillet-device " QUILLET_VERSION));
        return 0;
    }
    if (!InstallStopSignals()) {
        PrintLine(stderr, QStringLiteral("quillet-device: cannot install signal handlers"));
        return 1;
    }
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });

    DeviceFleet fleet(cmd.options, cmd.stateDir);
    // With several devices, each verbose line starts with the address of the device it is about.
    const bool several = cmd.listenAddresses.size() > 1;
    QObject::connect(&fleet, &DeviceFleet::trafficLogged,
                     [several](const QHostAddress& device, const QString& line) {
                         PrintLine(stdout, several ? device.toString() + u' ' + line : line);
                     });
    QObject::connect(&fleet, &DeviceFleet::stateSaveFailed,
                     [](const QHostAddress& device, const QString& why) {
                         PrintLine(stderr, QStringLiteral("quillet-device: %1: state not kept: %2")
                                               .arg(device.toString(), why));
                     });
    if (!fleet.listen(cmd.listenAddresses)) {
        PrintLine(stderr, QStringLiteral("quillet-device: ") + fleet.errorString());
        return 1;
    }
    // Only once every address listens, so the first line tells a waiting script all are ready.
    for (const QHostAddress& address : std::as_const(cmd.listenAddresses)) {
        PrintLine(stdout, QStringLiteral("quillet-device listening on %1:%2")
                              .arg(address.toString())
                              .arg(DeviceEmulator::kDevicePort));
    }
    const int rc = app.exec();
    fleet.close();
    return rc;
}
