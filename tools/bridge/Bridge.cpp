/*
 * Carries bytes and serial settings between a local endpoint (a pseudo-terminal or an RFC 2217
 * port) and one channel of a network device. Connect has m_control query the channel, OnConfigured
 * then dials or listens, and OnDataSocket marks the link as up. Lost tears the link down but keeps
 * the endpoint and the queue, and arms the timer that leads back to Connect. The program's data
 * and settings changes share the queue m_up, which PumpUp empties in order; PumpDown moves the
 * device's data the other way. Signals and timers drive both pumps, which simply return when they
 * have to wait and are called again later.
 */
#include "bridge/Bridge.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>

#include "bridge/PtyEndpoint.h"
#include "bridge/RfcEndpoint.h"

namespace bridge {

namespace {

constexpr int kFirstBackoffMs = 250;
constexpr int kMaxBackoffMs = 5000;
// A device that takes nothing of what is written for this long is taken for gone.
constexpr int kWriteTimeoutMs = 10000;
// CheckProgress adds this much per tick, so kWriteTimeoutMs is reached after ten ticks without
// progress.
constexpr int kProgressTickMs = 1000;
// The last resort where a settings byte is needed and neither the device nor the program has made
// one known.
constexpr uint8_t kFactorySerial = 0x24;
// A device's serial port finishes what it was handed this long after the line's own time at
// the latest: the way there, the device's own work, a late tick of its timer.
constexpr qint64 kLineSlackNs = 100'000'000;

// Nanoseconds one byte takes on a line with these settings: start bit, data bits, parity bit,
// stop bits; 0 for a baud code the device lacks (the line does not run).
double LineNsPerByte(uint8_t settings) {
    const SerialSettings s = DecodeSerialSettings(settings);
    if (s.baud <= 0) return 0;
    // For example, 8 data bits, no parity and 1 stop bit make 1 + 8 + 0 + 1 = 10 bits, which at
    // 9600 baud is about 1.04 ms a byte.
    const int bits = 1 + (s.dataFlag ? 8 : 7) + (s.parity != 0 ? 1 : 0) + (s.stopFlag ? 2 : 1);
    return 1e9 * bits / s.baud;
}

// Keepalive finds a device that went away without a word within about 25 s of silence; the
// user time-out bounds how long written data may stay unacknowledged.
void TuneDataSocket(QTcpSocket& s) {
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // With a bounded read buffer Qt stops reading once it is full, and TCP flow control then holds
    // the device back while the program is slow.
    s.setReadBufferSize(kBufferBound);
    const int fd = static_cast<int>(s.socketDescriptor());
    if (fd < 0) return;
    const int idle = 10, interval = 5, count = 3;
    const unsigned timeout = kWriteTimeoutMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

QString HostPort(const QHostAddress& a, int port) {
    return QStringLiteral("%1:%2").arg(a.toString()).arg(port);
}

}  // namespace

QString BridgeSetup::Name() const {
    return QStringLiteral("%1:%2").arg(device.toString()).arg(channel);
}

Bridge::Bridge(BridgeSetup setup, QObject* parent)
    : QObject(parent),
      m_setup(std::move(setup)),
      m_control(m_setup.device, m_setup.channel, m_setup.store, this),
      m_backoffMs(kFirstBackoffMs) {
    connect(&m_control, &DeviceControl::configured, this, &Bridge::OnConfigured);
    connect(&m_control, &DeviceControl::lost, this, &Bridge::Lost);
    connect(&m_listener, &QTcpServer::newConnection, this, &Bridge::OnNewDeviceConnection);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Bridge::Connect);
    m_drain.setSingleShot(true);
    connect(&m_drain, &QTimer::timeout, this, &Bridge::PumpUp);
    m_progress.setInterval(kProgressTickMs);
    connect(&m_progress, &QTimer::timeout, this, &Bridge::CheckProgress);
    m_clock.start();
}

Bridge::~Bridge() {
    Stop();
}

bool Bridge::Start(QString* error) {
    if (m_setup.ptyPath.isEmpty()) {
        m_endpoint = std::make_unique<RfcEndpoint>(m_setup.rfcAddress, m_setup.rfcPort,
                                                   m_setup.takeover, m_setup.Name(), *this);
    } else {
        m_endpoint = std::make_unique<PtyEndpoint>(m_setup.ptyPath, *this);
    }
    // The endpoint must open before anything is started on the device: a failure here leaves no
    // timer or query running, only the reason in error.
    if (!m_endpoint->Open(error)) {
        m_endpoint.reset();
        return false;
    }
    if (m_setup.ptyPath.isEmpty())
        Say(QStringLiteral("RFC 2217 on %1").arg(HostPort(m_setup.rfcAddress, m_setup.rfcPort)));
    Connect();
    return true;
}

void Bridge::Stop() {
    m_retry.stop();
    m_drain.stop();
    m_progress.stop();
    m_control.Stop();
    m_listener.close();
    if (m_data) {
        // Disconnecting comes before abort(), whose signals would otherwise run this object's
        // handlers in the middle of the teardown. deleteLater() is used because the call may come
        // from one of the socket's own signals.
        m_data->disconnect(this);
        m_data->abort();
        m_data->deleteLater();
        m_data = nullptr;
    }
    if (m_endpoint) m_endpoint->Close();
    m_state = State::Away;
}

void Bridge::Say(const QString& line) {
    // One line per change: the same line again (a device that stays away) is not repeated.
    if (line == m_lastLine) return;
    m_lastLine = line;
    std::fprintf(stderr, "quillet-bridge: %s: %s\n", qPrintable(m_setup.Name()), qPrintable(line));
    std::fflush(stderr);
}

void Bridge::Connect() {
    m_state = State::Querying;
    m_control.Start();
}

void Bridge::OnConfigured(const ChannelInfo& info) {
    m_info = info;
    // May become empty when the device did not tell its settings; an empty value also differs from
    // m_wanted below and so leads to putting the program's settings back.
    m_deviceSerial = info.serial;
    // The device came back with other settings than the program's (a restart, say): the
    // program's go back first, before any data.
    if (m_wanted && info.serial != m_wanted) {
        m_reapply = true;
    } else if (info.serial) {
        m_endpoint->DeviceSettings(*info.serial);
    }
    if (info.workMode == 0) {
        if (info.localPort == 0) return Lost(QStringLiteral("the channel has local port 0"));
        // A server channel: the bridge dials. The state becomes Linked in OnDataSocket, and until
        // then PumpUp leaves data in the queue.
        m_state = State::Dialling;
        m_data = new QTcpSocket(this);
        QTcpSocket* s = m_data;
        connect(s, &QTcpSocket::connected, this, [this, s] { OnDataSocket(s); });
        connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
            // A socket that has been replaced or given up must not bring down the current link.
            if (s != m_data) return;
            Lost(e == QAbstractSocket::RemoteHostClosedError
                     ? QStringLiteral("the device closed the channel's connection")
                     : QStringLiteral("channel connection to %1: %2")
                           .arg(HostPort(m_setup.device, m_info.localPort), s->errorString()));
        });
        s->connectToHost(m_setup.device, info.localPort);
    } else {
        if (info.remotePort == 0) return Lost(QStringLiteral("the channel has remote port 0"));
        m_state = State::Waiting;
        if (!m_listener.listen(m_setup.listen, info.remotePort)) {
            return Lost(
                QStringLiteral("cannot listen on %1 for the device: %2")
                    .arg(HostPort(m_setup.listen, info.remotePort), m_listener.errorString()));
        }
        Say(QStringLiteral("client channel: waiting for the device on %1")
                .arg(HostPort(m_setup.listen, info.remotePort)));
    }
    // Settings travel over m_control, not the data connection, so a pending put-back can start
    // now, before the link is up.
    PumpUp();
}

void Bridge::OnNewDeviceConnection() {
    while (QTcpSocket* s = m_listener.nextPendingConnection()) {
        // Only the device may stand in for the serial line.
        if (s->peerAddress().toIPv4Address() != m_setup.device.toIPv4Address()) {
            Say(QStringLiteral("refused a connection from %1: not the device")
                    .arg(s->peerAddress().toString()));
            s->abort();
            s->deleteLater();
            continue;
        }
        // The listener stays open while linked, so a second call can arrive at any time; the
        // newest one wins.
        if (m_data) {
            // The device calls again: the connection it had is gone for it.
            m_data->disconnect(this);
            m_data->abort();
            m_data->deleteLater();
        }
        m_data = s;
        // An accepted socket starts as a child of the listener; from here the bridge owns it.
        s->setParent(this);
        // A hang-up on a client channel does not go through Lost: the listener is still open, so
        // the bridge just returns to Waiting and keeps the queue for the next call.
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (s != m_data) return;
            Say(QStringLiteral("the device hung up; waiting for its call"));
            m_data->deleteLater();
            m_data = nullptr;
            m_progress.stop();
            m_state = State::Waiting;
        });
        OnDataSocket(s);
    }
}

void Bridge::OnDataSocket(QTcpSocket* s) {
    TuneDataSocket(*s);
    connect(s, &QTcpSocket::readyRead, this, &Bridge::PumpDown);
    // Progress on the write side: it restarts the stall count and makes room for more of the
    // queue. flush() in WriteData can emit this signal while PumpUp is running, which is why
    // PumpUp guards against re-entry.
    connect(s, &QTcpSocket::bytesWritten, this, [this] {
        m_stalledMs = 0;
        PumpUp();
    });
    m_state = State::Linked;
    // Reset only once a data connection exists, so a device that answers the query but refuses the
    // connection is still retried at growing intervals.
    m_backoffMs = kFirstBackoffMs;
    m_stalledMs = 0;
    m_progress.start();
    Say(QStringLiteral("connected to %1, %2")
            .arg(
                HostPort(s->peerAddress(), m_info.workMode == 0 ? m_info.localPort : s->peerPort()),
                m_deviceSerial ? SettingsText(*m_deviceSerial)
                               : QStringLiteral("settings unknown")));
    PumpUp();
    // Bytes may have arrived before readyRead was connected, and no further signal is certain to
    // announce them.
    PumpDown();
}

// The common way out for every failure of the device. The flags of a change in flight are settled
// before m_control.Stop(), so a callback that still comes finds them cleared and does nothing.
void Bridge::Lost(const QString& reason) {
    if (m_setting && m_reapplying) {
        m_setting = m_reapplying = false;
        m_reapply = true;  // again, once the device is back
    } else if (m_setting) {
        // The change in flight did not reach the device, as far as anyone can tell.
        m_setting = false;
        // The request in flight is still at the front of the queue, since PumpUp removes nothing
        // while m_setting is set. The program is answered with the settings last known.
        if (!m_up.empty() && m_up.front().settings) {
            SettingsRequest r = std::move(*m_up.front().settings);
            m_up.pop_front();
            Answer(r, m_deviceSerial);
        }
    }
    m_control.Stop();
    m_listener.close();
    m_progress.stop();
    m_drain.stop();
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
        m_data->deleteLater();
        m_data = nullptr;
    }
    m_state = State::Away;
    Say(QStringLiteral("device away: %1; trying again, at most %2 s apart")
            .arg(reason)
            .arg(kMaxBackoffMs / 1000));
    // The wait is used first and doubled afterwards: 250, 500, 1000, 2000, 4000, then 5000 ms from
    // there on.
    m_retry.start(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
}

// What the program may still send: the bound less the bytes queued here and those Qt has not yet
// passed to the kernel. Data is accepted even beyond it, so the difference can be negative and is
// cut off at 0.
qsizetype Bridge::UpRoom() const {
    const qsizetype held = m_upBytes + (m_data ? m_data->bytesToWrite() : 0);
    return std::max<qsizetype>(0, kBufferBound - held);
}

void Bridge::FromProgram(const QByteArray& data) {
    if (data.isEmpty()) return;
    // Nothing ahead of it: straight to the device, without the queue.
    if (m_up.empty() && !m_setting && !m_reapply && m_state == State::Linked && m_data) {
        WriteData(data);
        if (UpRoom() <= 0) m_upStalled = true;
        return;
    }
    // Adjacent data is merged into one item, but not across a settings change, which has to stay
    // between the bytes before and after it.
    if (!m_up.empty() && !m_up.back().settings && m_up.back().data.size() < kBufferBound)
        m_up.back().data.append(data);
    else
        m_up.push_back({data, std::nullopt});
    m_upBytes += data.size();
    if (UpRoom() <= 0) m_upStalled = true;
    PumpUp();
}

// Goes through the queue even when that is empty, so the checks on earlier data in PumpUp apply to
// every change.
void Bridge::SettingsFromProgram(SettingsRequest request) {
    m_up.push_back({QByteArray(), std::move(request)});
    PumpUp();
}

// Adds two separate stores: Qt's own write buffer, and the kernel's send queue, where SIOCOUTQ
// counts bytes until they are acknowledged.
qsizetype Bridge::Unacknowledged() const {
    if (!m_data) return 0;
    int queued = 0;
    const int fd = static_cast<int>(m_data->socketDescriptor());
    if (fd >= 0) ::ioctl(fd, SIOCOUTQ, &queued);
    return m_data->bytesToWrite() + queued;
}

void Bridge::WriteData(const QByteArray& data) {
    m_data->write(data);
    m_data->flush();
    // The device's line is busy with these bytes from now, or from when it has sent the ones
    // before, whichever is later.
    const uint8_t settings = m_deviceSerial.value_or(m_wanted.value_or(kFactorySerial));
    const qint64 now = m_clock.nsecsElapsed();
    // For example, 960 bytes at 9600 baud with 10 bits each keep the line busy for 1 s; a second
    // such write right away moves the end to 2 s, not 1 s. A rate of 0 adds nothing.
    m_lineFreeNs = std::max(m_lineFreeNs, now) +
                   static_cast<qint64>(static_cast<double>(data.size()) * LineNsPerByte(settings));
}

// Reports the settings in force to the requester and to the endpoint, whether the change succeeded
// or not. Without a byte from the device it falls back to m_wanted.
void Bridge::Answer(SettingsRequest& request, std::optional<uint8_t> deviceByte) {
    const uint8_t current = deviceByte.value_or(m_wanted.value_or(kFactorySerial));
    if (request.answer) request.answer(current);
    if (m_endpoint) m_endpoint->DeviceSettings(current);
}

// Sends the queue's front items until one has to wait. A nested call only sets m_pumpAgain and the
// outer one loops again; otherwise a signal raised inside WriteData could send the front item
// twice, as it is removed only after the write.
void Bridge::PumpUp() {
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    do {
        m_pumpAgain = false;
        // A change in flight stops everything behind it, so later data cannot leave at the old
        // settings.
        while (!m_setting) {
            if (m_reapply) {
                // Unlike a program's request, the put-back is not dropped when the control side is
                // not ready; m_reapply stays set and holds back the queue.
                if (!m_control.ready()) break;
                m_reapply = false;
                m_setting = m_reapplying = true;
                const uint8_t want = *m_wanted;
                m_control.SetSerial(
                    want, [this, want](std::optional<uint8_t> byte, const QString& why) {
                        if (!m_reapplying) return;
                        m_setting = m_reapplying = false;
                        if (byte) {
                            m_deviceSerial = byte;
                            Say(QStringLiteral("serial %1 put back").arg(SettingsText(*byte)));
                            m_endpoint->DeviceSettings(*byte);
                        } else {
                            // After a refusal the queue moves on at the device's own settings; the
                            // next OnConfigured compares them with m_wanted again.
                            Say(QStringLiteral("serial %1 not put back: %2")
                                    .arg(SettingsText(want), why));
                        }
                        PumpUp();
                    });
                break;
            }
            if (m_up.empty()) break;
            Item& item = m_up.front();
            if (!item.settings) {
                if (m_state != State::Linked || !m_data) break;
                if (m_data->bytesToWrite() >= kBufferBound) break;
                // Taken off before the write, because from then on bytesToWrite() counts these
                // bytes and UpRoom would count them twice.
                m_upBytes -= item.data.size();
                WriteData(item.data);
                m_up.pop_front();
                continue;
            }
            // With no way to reach the device, the request is answered at once with the present
            // settings instead of keeping the program waiting.
            if (!m_control.ready()) {
                SettingsRequest r = std::move(*item.settings);
                m_up.pop_front();
                Answer(r, m_deviceSerial);
                continue;
            }
            // The data before the change leaves at the old settings: it must be with the
            // device, and by the line's rate out of its serial port, before command 4 goes out.
            if (m_data && Unacknowledged() > 0) {
                m_data->flush();
                // No signal tells of an acknowledgement, so this looks again every millisecond.
                m_drain.start(1);
                break;
            }
            const qint64 lineBusyNs = m_lineFreeNs + kLineSlackNs - m_clock.nsecsElapsed();
            if (lineBusyNs > 0) {
                // Rounded up, so the timer does not aim short of the end: 2.3 ms left gives 3 ms.
                m_drain.start(static_cast<int>(lineBusyNs / 1'000'000) + 1);
                break;
            }
            const uint8_t current = m_deviceSerial.value_or(m_wanted.value_or(kFactorySerial));
            const std::optional<uint8_t> next = Apply(current, *item.settings);
            if (!next) {
                Say(QStringLiteral("the device cannot take that; it stays at %1")
                        .arg(SettingsText(current)));
                SettingsRequest r = std::move(*item.settings);
                m_up.pop_front();
                Answer(r, current);
                continue;
            }
            m_setting = true;
            const uint8_t want = *next;
            m_control.SetSerial(
                want, [this, want](std::optional<uint8_t> byte, const QString& why) {
                    if (!m_setting) return;
                    m_setting = false;
                    if (byte) {
                        if (byte != m_deviceSerial)
                            Say(QStringLiteral("serial %1").arg(SettingsText(*byte)));
                        m_deviceSerial = byte;
                        // Keeps the byte the device confirmed, so a failed change leaves the
                        // earlier value as the one to put back after an outage.
                        m_wanted = byte;
                    } else {
                        Say(QStringLiteral("serial %1 not set: %2").arg(SettingsText(want), why));
                    }
                    if (!m_up.empty() && m_up.front().settings) {
                        SettingsRequest r = std::move(*m_up.front().settings);
                        m_up.pop_front();
                        Answer(r, m_deviceSerial);
                    }
                    PumpUp();
                });
        }
    } while (m_pumpAgain);
    m_pumping = false;
    if (m_upStalled && UpRoom() > 0 && m_endpoint) {
        // Cleared before the call, so data arriving during ResumeReading can mark the endpoint as
        // stalled again.
        m_upStalled = false;
        m_endpoint->ResumeReading();
    }
}

// Reads no more than the endpoint has room for. The rest stays in the socket until EndpointDrained
// or the next readyRead calls again.
void Bridge::PumpDown() {
    if (!m_data || m_state != State::Linked || !m_endpoint) return;
    char buf[kBufferBound];
    for (;;) {
        const qsizetype room = std::min<qsizetype>(m_endpoint->Room(), sizeof buf);
        if (room <= 0 || m_data->bytesAvailable() <= 0) return;
        const qint64 n = m_data->read(buf, room);
        if (n <= 0) return;
        m_endpoint->ToProgram(buf, n);
    }
}

void Bridge::CheckProgress() {
    // An empty write buffer is no stall, however long the line is idle.
    if (!m_data || m_data->bytesToWrite() == 0) {
        m_stalledMs = 0;
        return;
    }
    m_stalledMs += kProgressTickMs;
    if (m_stalledMs >= kWriteTimeoutMs)
        Lost(
            QStringLiteral("the device took nothing written for %1 s").arg(kWriteTimeoutMs / 1000));
}

}  // namespace bridge
