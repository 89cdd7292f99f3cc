#pragma once

// An emulated eight-channel serial-to-Ethernet device server on TCP port 65530. Single
// threaded, driven by the Qt event loop over non-blocking POSIX sockets, so that a peer's
// half-close, a shortage of descriptors and the amount of work per client and turn are all in
// its own hands. Every client gets its own parser and output queue; all clients share one
// device configuration.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "emulator/DeviceCore.h"
#include "emulator/EmulatorOptions.h"
#include "emulator/EmulatorState.h"

class QSocketNotifier;

namespace emulator {
class ClientSession;
class DataPlane;
}  // namespace emulator

class DeviceEmulator : public QObject {
    Q_OBJECT

  public:
    static constexpr quint16 kDevicePort = 65530;

    // Loads the state file of `options` when it exists (see stateError()).
    explicit DeviceEmulator(EmulatorOptions options = {}, QObject* parent = nullptr);
    ~DeviceEmulator() override;

    // Listens on address:65530. Refuses an address outside loopback unless allowRemote is set.
    bool listen(const QHostAddress& address);
    // Stops listening and closes every client connection.
    void close();
    bool isListening() const;
    // The address given to the last successful listen(), or where the device moved since.
    QHostAddress address() const { return m_address; }
    QString errorString() const { return m_error; }
    // Non-empty when the state file exists but could not be read; the factory configuration
    // is then in use.
    QString stateError() const { return m_stateError; }

    const EmulatorOptions& options() const { return m_options; }
    // The configuration that changes apply to and queries report.
    EmulatorState& working() { return m_core.working; }
    const EmulatorState& working() const { return m_core.working; }
    // The configuration that the last confirm kept.
    EmulatorState& stored() { return m_core.stored; }
    const EmulatorState& stored() const { return m_core.stored; }

    // The channels' data plane, which follows the working configuration at listen() and after
    // each command.
    emulator::DataPlane& channels() { return *m_channels; }

    int clientCount() const { return static_cast<int>(m_sessions.size()); }
    // Writes the bytes as they are to every connected client, after anything already queued.
    void sendRaw(const QByteArray& bytes);

  signals:
    // The exact bytes of each command frame a client sent.
    void frameReceived(QByteArray frame);
    void clientConnected();
    void clientDisconnected();
    // With the verbose option: one line per frame received or sent, such as
    // "<- 02 local-port ch=1 port=10001" or "-> 34 ch=1 port=10001".
    void trafficLogged(QString line);
    // A confirm or a new MAC could not be written to the state file and was refused.
    void stateSaveFailed(QString error);
    // With the move-on-IP option: the device now listens on `address` (and no longer where it
    // did), after answering command 1 and closing its clients.
    void moved(QHostAddress address);

  private:
    friend class emulator::ClientSession;

    void onAcceptable();
    void pauseAccepting(int error);
    void resumeAccepting();
    void onSessionGone(emulator::ClientSession* session);
    bool persist(const EmulatorState& next);
    // A listening socket on address:65530, or -1 with `error`.
    int openListener(const QHostAddress& address, QString* error) const;
    // Listens on `fd` from now on, instead of on the socket before it.
    void takeListener(int fd, const QHostAddress& address);
    // Listens on `address` instead of the current one, when it can; `answering` is the client
    // whose command moved the device.
    void moveTo(const QHostAddress& address, emulator::ClientSession* answering);
    void log(const QString& line);

    EmulatorOptions m_options;
    emulator::DeviceCore m_core;
    emulator::DataPlane* m_channels;  // child of this object
    int m_listenFd = -1;
    QSocketNotifier* m_acceptNotifier = nullptr;  // child of this object
    QTimer m_acceptRetry;                         // while out of descriptors
    bool m_acceptPaused = false;
    QHostAddress m_address;
    QList<emulator::ClientSession*> m_sessions;  // children of this object
    QString m_error;
    QString m_stateError;
};
