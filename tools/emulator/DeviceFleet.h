#pragma once

// Many emulated devices in one process: one DeviceEmulator per listen address, each with its own
// working and stored configuration and, given a state directory, its own state file there. All of
// them share the thread and event loop of the caller, so hundreds of addresses cost a listening
// socket each and nothing more while idle.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include "emulator/EmulatorOptions.h"

class DeviceEmulator;

class DeviceFleet : public QObject {
    Q_OBJECT

  public:
    // `options` apply to every device. With a non-empty `stateDir`, the device on ADDR keeps its
    // state in stateDir/ADDR.state (and options.stateFile is ignored); otherwise
    // options.stateFile, if set, is for a fleet of one address.
    explicit DeviceFleet(EmulatorOptions options = {}, QString stateDir = {},
                         QObject* parent = nullptr);
    ~DeviceFleet() override;

    // Creates and starts one device per address. False, with errorString(), when a state file
    // cannot be used or an address cannot be listened on; nothing is left listening then.
    bool listen(const QList<QHostAddress>& addresses);
    // Stops listening everywhere and closes every client connection.
    void close();
    QString errorString() const { return m_error; }

    const QList<DeviceEmulator*>& devices() const { return m_devices; }
    // The device listening on `address`, or nullptr.
    DeviceEmulator* device(const QHostAddress& address) const;

  signals:
    // The signals of DeviceEmulator, each with the listen address of the device it came from.
    void frameReceived(QHostAddress device, QByteArray frame);
    void trafficLogged(QHostAddress device, QString line);
    void stateSaveFailed(QHostAddress device, QString error);

  private:
    // Where the device on `address` keeps its state; empty without a state directory.
    QString stateFileFor(const QHostAddress& address) const;

    EmulatorOptions m_options;
    QString m_stateDir;
    QList<DeviceEmulator*> m_devices;  // children of this object
    QString m_error;
};
