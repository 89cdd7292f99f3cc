#pragma once

// One channel of one device, as a serial port on this host. The bridge learns the channel's
// mode and ports from the device (query 18): a server channel it connects to on the device's
// local port; for a client channel it listens on the channel's remote port and takes the
// device's call. What the program sends goes to the device in order: data as it comes, and a
// settings change only once the data before it has been handed to the device and, by the
// line's rate, has left its serial port (command 4, the reply checked); data after the change
// waits for it. When the device goes away the
// endpoint stays, the bridge holds a bounded amount of the program's data and connects again,
// at most 5 s apart, and puts the settings the program asked for back on the device.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

#include "bridge/DeviceControl.h"
#include "bridge/Endpoint.h"

namespace bridge {

struct BridgeSetup {
    QHostAddress device;
    int channel = 0;
    // RFC 2217 endpoint (port 0: none) or pseudo-terminal (linkPath), one of the two.
    QHostAddress rfcAddress = QHostAddress(QHostAddress::LocalHost);
    uint16_t rfcPort = 0;
    QString ptyPath;
    QHostAddress listen = QHostAddress(QHostAddress::AnyIPv4);  // client-mode channels
    bool store = false;
    bool takeover = false;

    QString Name() const;
};

class Bridge : public QObject, public BridgeSink {
  public:
    explicit Bridge(BridgeSetup setup, QObject* parent = nullptr);
    ~Bridge() override;

    // Opens the endpoint and starts on the device; false, with the reason, when the endpoint
    // cannot be opened.
    bool Start(QString* error);
    // Closes everything, the pseudo-terminal's link included.
    void Stop();

  private:
    enum class State { Away, Querying, Dialling, Waiting, Linked };

    struct Item {
        QByteArray data;
        std::optional<SettingsRequest> settings;
    };

    // BridgeSink
    qsizetype UpRoom() const override;
    void FromProgram(const QByteArray& data) override;
    void SettingsFromProgram(SettingsRequest request) override;
    void EndpointDrained() override { PumpDown(); }
    void Say(const QString& line) override;

    void Connect();
    void OnConfigured(const ChannelInfo& info);
    void OnDataSocket(QTcpSocket* socket);
    void OnNewDeviceConnection();
    void Lost(const QString& reason);
    void PumpUp();
    void PumpDown();
    // The bytes written to the data connection that the device has not acknowledged.
    qsizetype Unacknowledged() const;
    // Writes to the data connection and keeps count of when the device's line is done with it.
    void WriteData(const QByteArray& data);
    void Answer(SettingsRequest& request, std::optional<uint8_t> deviceByte);
    void CheckProgress();

    BridgeSetup m_setup;
    std::unique_ptr<Endpoint> m_endpoint;
    DeviceControl m_control;
    State m_state = State::Away;
    ChannelInfo m_info;
    std::optional<uint8_t> m_deviceSerial;  // the device's settings byte as last known
    std::optional<uint8_t> m_wanted;        // what the program's settings made it
    QTcpSocket* m_data = nullptr;
    QTcpServer m_listener;
    QTimer m_retry;
    QTimer m_drain;     // waits for the device to take the data before a settings change
    QTimer m_progress;  // the bounded write time-out
    int m_backoffMs;
    int m_stalledMs = 0;
    QElapsedTimer m_clock;
    qint64 m_lineFreeNs = 0;  // when the device's serial port has sent all it was given
    std::deque<Item> m_up;
    qsizetype m_upBytes = 0;
    bool m_setting = false;  // a settings change is with the device
    bool m_reapply = false;  // the program's settings go back on the device first
    bool m_reapplying = false;
    bool m_upStalled = false;  // the endpoint stopped reading for lack of room
    bool m_pumping = false;
    bool m_pumpAgain = false;
    QString m_lastLine;
};

}  // namespace bridge
