#pragma once

// What the benchmarks that drive the page share: running the event loop until something holds,
// and connecting the page to a device the way an operator does.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "page/PageIds.h"
#include "page/Pages.h"
#include "platform/IPAddressCtrl.h"

// Runs the event loop until `done` holds; false after `ms`.
inline bool RunUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// Types the target address, presses connect and waits for the connected text; ends the program
// when no connection comes.
inline void ConnectPage(CPages& page, const QString& address) {
    static_cast<CIPAddressCtrl*>(page.GetDlgItem(IDC_TARGET_ADDR))
        ->SetAddress(QHostAddress(address).toIPv4Address());
    static_cast<QPushButton*>(page.GetDlgItem(IDC_CONNECT))->click();
    const QString connected = QStringLiteral("建立了到%1的连接.").arg(address);
    auto* status = static_cast<QLabel*>(page.GetDlgItem(IDC_STATUS));
    if (!RunUntil([&] { return status->text() == connected; }, 5000)) {
        std::fprintf(stderr, "no connection to %s\n", qPrintable(address));
        std::exit(1);
    }
}

// The loopback addresses a benchmark listens on: `count` addresses from the one given with
// --address (default `first`), so that two runs side by side, each with an address of its own,
// do not collide. Ends the program when the address is not a loopback address with room for
// `count`.
inline std::vector<QString> LoopbackAddresses(const QCommandLineParser& options, int count,
                                              const char* first) {
    const QString given = options.isSet(QStringLiteral("address"))
                              ? options.value(QStringLiteral("address"))
                              : QString::fromLatin1(first);
    const QHostAddress start(given);
    const quint32 at = start.toIPv4Address();
    if (!start.isLoopback() || (at & 0xFF) == 0 || (at & 0xFF) + count > 0xFF) {
        std::fprintf(stderr, "--address: %s is not a loopback address with %d after it\n",
                     qPrintable(given), count - 1);
        std::exit(2);
    }
    std::vector<QString> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back(QHostAddress(at + i).toString());
    return addresses;
}

// Reads the command line of a benchmark that takes one number (`what`, default `fallback`)
// and --address.
inline int ParseBenchOptions(QCommandLineParser& options, const QString& what, int fallback,
                             const char* firstAddress) {
    options.addHelpOption();
    options.addOption({QStringLiteral("address"),
                       QStringLiteral("First loopback address to listen on (default %1).")
                           .arg(QString::fromLatin1(firstAddress)),
                       QStringLiteral("A")});
    options.addPositionalArgument(what, QStringLiteral("default %1").arg(fallback));
    options.process(*QCoreApplication::instance());
    const QStringList args = options.positionalArguments();
    return args.isEmpty() ? fallback : args.front().toInt();
}
