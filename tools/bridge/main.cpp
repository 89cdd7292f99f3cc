// quillet-bridge: channels of device servers as serial ports on this host.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/Options.h"
#include "cmdline/UsageText.h"

namespace {

// The signal handler writes to [1] and the event loop watches [0].
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    // A handler may call only async-signal-safe functions, which write() is and Qt's quit() is
    // not, so it just wakes the loop with one byte.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's own dispatcher: GLib's costs extra wake-ups per socket, and this program is sockets.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    bridge::Options options;
    QString error;
    bool usage = true;
    if (!bridge::ParseOptions(args, options, error, usage)) {
        const QString program = QStringLiteral("quillet-bridge");
        std::fputs(qPrintable(usage ? cmdline::UsageErrorText(program, error)
                                    : program + QStringLiteral(": ") + error + u'\n'),
                   stderr);
        // Status 2 tells a usage error from the other failures, which give 1.
        return usage ? 2 : 1;
    }
    if (options.help) {
        std::fputs(qPrintable(bridge::HelpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quillet-bridge %s\n", QUILLET_VERSION);
        return 0;
    }

    // SIGTERM and SIGINT end the loop, so that every bridge closes and removes its link.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return 1;
    // The pair has to exist before the handlers are installed, or they would write to descriptor
    // -1. The byte is not read back, so a signal that arrives while the bridges are starting still
    // ends the loop once it runs.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<bridge::Bridge>> bridges;
    for (const bridge::BridgeSetup& setup : options.bridges) {
        auto b = std::make_unique<bridge::Bridge>(setup);
        if (!b->Start(&error)) {
            std::fprintf(stderr, "quillet-bridge: %s: %s\n", qPrintable(setup.Name()),
                         qPrintable(error));
            // One bridge that does not start ends the program; those already started are destroyed
            // with the vector on return.
            return 1;
        }
        bridges.push_back(std::move(b));
    }
    app.exec();
    // Destroys the bridges while the application object still exists.
    bridges.clear();
    return 0;
}
