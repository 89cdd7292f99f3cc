// quillet-ctl: device servers from scripts, configuration files and whole fleets.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>

#include "ctl/Cli.h"
#include "ctl/Fleet.h"
#include "resources/Language.h"

namespace {

// The handler writes to end 1 and the event loop watches end 0, which moves the interrupt out of
// signal context.
int g_signalPipe[2] = {-1, -1};

void OnInterrupt(int) {
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
    // A signal handler may call few functions; write is one of them, so the real work waits for
    // the notifier.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's own event dispatcher rather than GLib's: with thousands of device sockets GLib's loop
    // costs more on every pass (docs/PERFORMANCE.md). Only for this process, not its children.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen) qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!dispatcherChosen) qunsetenv("QT_NO_GLIB");
    ctl::RaiseDescriptorLimit();
    // The window's reports (history) in the window's language; everything else is English.
    InstallProgramTranslation(ChooseUiLanguage());
    QTextStream out(stdout);
    QTextStream err(stderr);

    std::unique_ptr<QSocketNotifier> notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
            ctl::RequestStop();
        });
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
    }

    ctl::CtlIo io{out, err, ::isatty(STDERR_FILENO) == 1};
    return ctl::RunCtl(app.arguments(), io);
}
