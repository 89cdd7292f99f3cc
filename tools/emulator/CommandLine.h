#pragma once

// The quillet-device command line.

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include "emulator/EmulatorOptions.h"

struct DeviceCommandLine {
    EmulatorOptions options;
    QHostAddress listenAddress{QHostAddress::LocalHost};
    bool help = false;
};

// `arguments` without the program name. False with a one-line reason for an unknown option, a
// missing or bad value, or a non-loopback address without --allow-remote.
bool ParseDeviceCommandLine(const QStringList& arguments, DeviceCommandLine& out, QString* error);

QString DeviceUsageText();
