#pragma once

// The quillet-device command line.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include "emulator/EmulatorOptions.h"

struct DeviceCommandLine {
    EmulatorOptions options;
    // One device per address, in the order given; 127.0.0.1 when no --listen is given.
    QList<QHostAddress> listenAddresses{QHostAddress(QHostAddress::LocalHost)};
    QString stateDir;      // --state-dir: each device's state file in here, named by its address
    bool help = false;     // --help: nothing else is read
    bool version = false;  // --version: nothing else is read
};

// At most this many addresses in one process.
constexpr int kMaxListenAddresses = 4096;

// `arguments` without the program name. False with a one-line reason for an unknown option, a
// missing or bad value, a non-loopback address without --allow-remote, an address given twice,
// or --state with several addresses.
bool ParseDeviceCommandLine(const QStringList& arguments, DeviceCommandLine& out, QString* error);

// The --help text.
QString DeviceUsageText();
