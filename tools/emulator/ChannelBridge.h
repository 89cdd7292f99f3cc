#pragma once

// The device's data plane: each of the eight channels bridges one TCP connection to its serial
// line. A server channel listens on (device address, local port); a client channel dials its
// remote IP and port. The serial side is a loopback plug (what goes out comes back) or a
// pseudo-terminal, paced at the line's rate. Both follow the device's working configuration.
// Single threaded, on the device's event loop, over non-blocking POSIX sockets.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "emulator/EmulatorOptions.h"
#include "emulator/EmulatorState.h"
#include "emulator/SerialLine.h"

namespace emulator {

class Endpoint;

// Bytes held between the socket and the line, taken from the front.
class ByteQueue {
  public:
    qsizetype size() const { return m_bytes.size() - m_head; }
    const char* data() const { return m_bytes.constData() + m_head; }
    void append(const char* bytes, qsizetype n) { m_bytes.append(bytes, n); }
    void drop(qsizetype n);
    // Frees the memory too.
    void clear();
    void swap(ByteQueue& other) noexcept;

  private:
    QByteArray m_bytes;
    qsizetype m_head = 0;
};

class ChannelBridge : public QObject {
  public:
    enum class Activity { Idle, Listening, Dialling, Connected };
    using Log = std::function<void(const QString&)>;

    struct Setup {
        bool paced = true;
        bool allowRemote = false;           // a client channel may dial outside loopback
        std::optional<uint8_t> peerSerial;  // the serial peer's own settings
    };

    ChannelBridge(int number, Setup setup, Log log, QObject* parent);
    ~ChannelBridge() override;

    // Puts a pseudo-terminal on the serial side instead of the plug.
    bool OpenPty(const QString& linkPath, QString* error);
    // Takes the channel's configuration on the device listening on `address`. A change of
    // address, work mode, local port (server) or remote IP or port (client) closes what there
    // is and starts afresh; a change of serial settings applies to the next byte on the line.
    void Follow(const QHostAddress& address, const EmulatorChannel& channel);
    // Closes everything; the next Follow() starts afresh.
    void Stop();

    Activity activity() const;
    // Bytes held for the connection, both ways.
    qsizetype BufferedBytes() const { return m_toLine.size() + m_toNet.size(); }
    // The link to the pseudo-terminal; empty with the plug.
    QString PtyLink() const { return m_pty ? m_pty->LinkPath() : QString(); }

  private:
    bool IsServer() const { return m_channel.workMode == 0; }
    qsizetype Bound() const;
    uint8_t PeerSerial() const { return m_setup.peerSerial.value_or(m_channel.serial); }
    void Say(const QString& text) const;
    void SaySerial() const;

    void Restart();
    void CloseAll();
    void StartListening();
    void OnAcceptable();
    void Dial();
    void OnDialDone();
    void DialFailed(const QString& why);
    void Attach(Endpoint* endpoint, const QString& peer);
    // Ends the connection; a client channel dials again.
    void Detach(const QString& how);

    void OnReadable();
    // Moves what the line allows, hands the socket what it takes, and arms the notifiers and the
    // line's timer for whatever is left.
    void Pump();
    void MoveThroughPlug();
    void MoveToPty();
    void MoveFromPty();
    // 0, or the error that ended the connection.
    int SendToNet();
    void Arm();

    const int m_number;
    const Setup m_setup;
    const Log m_log;
    QHostAddress m_address;
    EmulatorChannel m_channel;
    bool m_following = false;

    int m_listenFd = -1;
    Endpoint* m_listener = nullptr;  // children of this object, released with deleteLater()
    Endpoint* m_dialling = nullptr;
    Endpoint* m_conn = nullptr;
    QString m_peer;
    QTimer m_dialTimer;  // the next dial, or the end of the one under way
    int m_backoffMs = 0;

    std::unique_ptr<SerialPty> m_pty;
    std::unique_ptr<Endpoint> m_ptyNotifiers;
    bool m_ptyReadable = false;  // the pseudo-terminal has bytes for the network side
    bool m_ptyFull = false;      // the pseudo-terminal takes no more until it is drained
    ByteQueue m_toLine;          // from the network, waiting for the line
    ByteQueue m_toNet;           // from the line, waiting for the socket
    bool m_peerDone = false;     // the TCP peer has finished sending
    bool m_pumping = false;
    uint64_t m_outIndex = 0;  // bytes sent on the line, for garbling
    uint64_t m_inIndex = 0;   // bytes received from the line
    LinePacer m_outPacer;
    LinePacer m_inPacer;
    QTimer m_lineTimer;
};

// The eight channels of one device.
class DataPlane : public QObject {
  public:
    DataPlane(const EmulatorOptions& options, ChannelBridge::Log log, QObject* parent);

    // Opens the pseudo-terminals (once) and follows `working` from the next turn of the event
    // loop on. False, with a reason, when a pseudo-terminal cannot be set up.
    bool Start(const QHostAddress& address, const EmulatorState& working, QString* error);
    void Follow(const QHostAddress& address, const EmulatorState& working);
    void Stop();
    // Channel 1 to 8.
    ChannelBridge& Channel(int number) { return *m_channels[static_cast<size_t>(number - 1)]; }

  private:
    QString m_ptyDir;
    bool m_ptysOpen = false;
    bool m_pendingStart = false;  // Start() has queued the first Follow()
    std::array<ChannelBridge*, EMULATOR_CHANNELS> m_channels{};  // children of this object
};

}  // namespace emulator
