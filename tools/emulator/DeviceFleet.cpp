/*
 * Runs a group of device emulators that start together or not at all. listen() builds them one by
 * one as children of the fleet, gives each its own options and passes their signals on with the
 * listen address added. The first failure deletes the whole group, so the list holds either no
 * devices or a complete set.
 */
#include "emulator/DeviceFleet.h"

#include <QDir>

#include "emulator/DeviceEmulator.h"

DeviceFleet::DeviceFleet(EmulatorOptions options, QString stateDir, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_stateDir(std::move(stateDir)) {}

DeviceFleet::~DeviceFleet() = default;

QString DeviceFleet::stateFileFor(const QHostAddress& address) const {
    if (m_stateDir.isEmpty()) return {};
    return QDir(m_stateDir).filePath(address.toString() + QStringLiteral(".state"));
}

bool DeviceFleet::listen(const QList<QHostAddress>& addresses) {
    if (!m_devices.isEmpty()) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    if (!m_stateDir.isEmpty() && !QDir().mkpath(m_stateDir)) {
        m_error = QStringLiteral("cannot use state directory %1").arg(m_stateDir);
        return false;
    }
    for (const QHostAddress& address : addresses) {
        EmulatorOptions options = m_options;
        if (!m_stateDir.isEmpty()) options.stateFile = stateFileFor(address);
        auto* device = new DeviceEmulator(options, this);
        // Appended before the checks, so that a device that fails them is deleted with the others.
        m_devices.append(device);
        // The constructor has already tried the state file, so a bad one is caught before any port
        // is opened for this device.
        if (!device->stateError().isEmpty()) {
            m_error = QStringLiteral("cannot use state file: ") + device->stateError();
        } else if (!device->listen(address)) {
            m_error = device->errorString();
        } else {
            // The address is captured by value, because the lambda outlives the caller's list.
            connect(
                device, &DeviceEmulator::frameReceived, this,
                [this, address](const QByteArray& frame) { emit frameReceived(address, frame); });
            connect(device, &DeviceEmulator::trafficLogged, this,
                    [this, address](const QString& line) { emit trafficLogged(address, line); });
            connect(device, &DeviceEmulator::stateSaveFailed, this,
                    [this, address](const QString& why) { emit stateSaveFailed(address, why); });
            continue;
        }
        // Running on the factory configuration would overwrite the file at the next confirm,
        // and a fleet with a hole in it is not the fleet asked for.
        qDeleteAll(m_devices);
        m_devices.clear();
        return false;
    }
    m_error.clear();
    return true;
}

void DeviceFleet::close() {
    // The devices stay in the list, so pointers taken from devices() remain valid.
    for (DeviceEmulator* device : std::as_const(m_devices)) device->close();
}

DeviceEmulator* DeviceFleet::device(const QHostAddress& address) const {
    for (DeviceEmulator* device : m_devices) {
        if (device->address() == address) return device;
    }
    return nullptr;
}
