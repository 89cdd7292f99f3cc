#pragma once

// The bridge's management connection to one device (port 65530): the configuration query
// that tells a channel's mode and ports, and serial settings changes (command 4) whose reply is
// checked and followed by a query (or, to keep the change, a confirm) that reports what the
// device now has. One request at a time; replies that do not come within the time-out end the
// connection.

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <optional>

#include "link/ReplyAssembler.h"

namespace bridge {

// What the configuration block says of one channel.
struct ChannelInfo {
    uint32_t workMode = 0;  // 0 server, anything else client
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    std::optional<uint8_t> serial;  // the short block does not carry it
};

class DeviceControl : public QObject {
    Q_OBJECT

  public:
    // `deviceByte` is the channel's settings byte the device reports after the change; empty
    // when the change failed (`why` says how).
    using SetDone = std::function<void(std::optional<uint8_t> deviceByte, const QString& why)>;

    DeviceControl(QHostAddress device, int channel, bool store, QObject* parent = nullptr);
    ~DeviceControl() override;

    // Connects and queries; configured() or lost() follows.
    void Start();
    void Stop();
    bool ready() const { return m_ready; }
    // Sends command 4 with `settings`; `done` is called once, unless Stop() comes first.
    void SetSerial(uint8_t settings, SetDone done);

  signals:
    void configured(bridge::ChannelInfo info);
    void lost(QString reason);

  private:
    enum class Step { None, Query, Set, Check };

    void Send(Step step, const QByteArray& frame);
    void OnReadyRead();
    void Handle(const QByteArray& frame);
    void Lose(const QString& reason);
    void FinishSet(std::optional<uint8_t> deviceByte, const QString& why);

    QHostAddress m_device;
    int m_channel;
    bool m_store;
    QTcpSocket m_socket;
    QTimer m_timeout;
    bool m_ready = false;
    Step m_step = Step::None;
    uint8_t m_sent = 0;  // the settings byte in flight
    SetDone m_done;
    ReplyAssembler m_assembler;
};

}  // namespace bridge
