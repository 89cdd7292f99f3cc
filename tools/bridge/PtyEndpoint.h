#pragma once

// The pseudo-terminal endpoint: a pty whose slave a program opens through a symbolic link at
// PATH. The bridge holds the slave open itself, so that the pty and the link live as long as
// the bridge, whoever opens and closes the port. A program's termios changes are seen through
// the master (packet mode reports them; a poll catches those made with EXTPROC cleared):
// baud rate and stop bits go to the device. The kernel keeps a pty at 8 data bits without
// parity, so those two cannot be carried here.

#include <termios.h>

#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "bridge/Endpoint.h"

namespace bridge {

class PtyEndpoint : public Endpoint {
  public:
    PtyEndpoint(QString linkPath, BridgeSink& sink, QObject* parent = nullptr);
    ~PtyEndpoint() override;

    bool Open(QString* error) override;
    // Removes the link, if it is still the one to this pty.
    void Close() override;
    qsizetype Room() const override;
    void ToProgram(const char* bytes, qsizetype n) override;
    void ResumeReading() override;
    void DeviceSettings(uint8_t settings) override;

  private:
    void OnReadable();
    void OnWritable();
    void CheckTermios();

    QString m_link;
    QString m_slaveName;
    BridgeSink& m_sink;
    int m_master = -1;
    int m_slave = -1;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_poll;
    QByteArray m_pending;  // the device's data the pty has not taken yet
    speed_t m_speed = 0;   // the line as last seen, to tell a program's change
    bool m_cstopb = false;
    bool m_linked = false;
};

}  // namespace bridge
