#pragma once

// What the benchmarks that drive the page share: running the event loop until something holds,
// and connecting the page to a device the way an operator does.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <functional>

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
inline void ConnectPage(CPages& page, const char* address) {
    static_cast<CIPAddressCtrl*>(page.GetDlgItem(IDC_TARGET_ADDR))
        ->SetAddress(QHostAddress(QString::fromLatin1(address)).toIPv4Address());
    static_cast<QPushButton*>(page.GetDlgItem(IDC_CONNECT))->click();
    const QString connected = QStringLiteral("建立了到%1的连接.").arg(QString::fromLatin1(address));
    auto* status = static_cast<QLabel*>(page.GetDlgItem(IDC_STATUS));
    if (!RunUntil([&] { return status->text() == connected; }, 5000)) {
        std::fprintf(stderr, "no connection to %s\n", address);
        std::exit(1);
    }
}
