#pragma once

// The RFC 2217 endpoint: a Telnet server on ADDR:PORT for one program at a time. Line settings
// go to the bridge in order with the data; the control commands the device has no use for
// (modem lines, break, flow control, purge) are answered without effect.

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "bridge/Endpoint.h"
#include "bridge/Telnet.h"

namespace bridge {

class RfcEndpoint : public Endpoint {
  public:
    RfcEndpoint(QHostAddress address, uint16_t port, bool takeover, QString signature,
                BridgeSink& sink, QObject* parent = nullptr);
    ~RfcEndpoint() override;

    bool Open(QString* error) override;
    void Close() override;
    qsizetype Room() const override;
    void ToProgram(const char* bytes, qsizetype n) override;
    void ResumeReading() override { OnReadyRead(); }
    void DeviceSettings(uint8_t) override {}

  private:
    void OnNewConnection();
    void OnReadyRead();
    void Control(const TelnetPiece& piece);
    void Answer(uint8_t command, const QByteArray& value);
    void Drop(const QString& why);

    QHostAddress m_address;
    uint16_t m_port;
    bool m_takeover;
    QString m_signature;
    BridgeSink& m_sink;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QString m_peer;
    std::unique_ptr<TelnetServer> m_telnet;
    // SET-CONTROL states as the program last set them; they change nothing on the device.
    uint8_t m_dtr = 8, m_rts = 11, m_break = 6;
};

}  // namespace bridge
