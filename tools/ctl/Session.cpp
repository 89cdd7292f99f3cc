#include "ctl/Session.h"

#include <QHostAddress>

#include "link/ByteOrder.h"
#include "link/Codecs.h"
#include "link/CommandFrame.h"
#include "link/Protocol.h"

namespace ctl {

namespace {

// Unbuffered: the socket neither keeps a read and a write buffer of its own for every device
// nor asks how much is waiting before each read; a command goes out at once, and the only
// notifier switched on and off is for what the kernel would not take.
constexpr QIODevice::OpenMode kSocketMode = QIODevice::ReadWrite | QIODevice::Unbuffered;

// Dividing by 1000.0 keeps fractions: 3000 gives "3 s" and 2500 gives "2.5 s".
QString Seconds(int ms) {
    return QString::number(ms / 1000.0) + QStringLiteral(" s");
}

// What a change command or its echo carries, for messages.
QString DescribePayload(int code, const QByteArray& frame) {
    // Byte 2 of a frame is the code, byte 3 the payload length, and the payload starts at byte 4.
    // The per-channel changes put the channel there, so their value starts at byte 5; the IP
    // settings have no channel and start at byte 4 itself.
    const int c = static_cast<uint8_t>(frame[4]);
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
    switch (code) {
        case CMD_SET_IP:
            return QStringLiteral("IP %1 mask %2 gateway %3")
                .arg(FormatDottedQuad(GetBe32(bytes + 4)), FormatDottedQuad(GetBe32(bytes + 8)),
                     FormatDottedQuad(GetBe32(bytes + 12)));
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
            return QStringLiteral("channel %1 port %2").arg(c).arg(GetBe16(bytes + 5));
        case CMD_SET_SERIAL:
            return QStringLiteral("channel %1 settings 0x%2")
                .arg(c)
                .arg(static_cast<uint8_t>(frame[5]), 2, 16, QLatin1Char('0'));
        case CMD_SET_REMOTE_IP:
            return QStringLiteral("channel %1 IP %2")
                .arg(c)
                .arg(FormatDottedQuad(GetBe32(bytes + 5)));
        default:
            return FrameText(frame);
    }
}

// The configuration block of a reply 49 or 50 and how many channels it holds.
PartialConfig BlockConfig(const ReplyFrame& frame, int& channels) {
    DeviceConfig config;
    DecodeConfigBlock(frame.bytes, config);
    channels = ConfigBlockChannels(frame.bytes);
    return FromDeviceConfig(config, channels, false);
}

// The IP a command 1 gave the device, when it moves the device from where it was connected and
// from the IP it reported: a device may take it at once.
std::optional<uint32_t> NewIp(const Command& cmd, const DeviceResult& r) {
    if (cmd.code != CMD_SET_IP) return std::nullopt;
    const uint32_t ip = GetBe32(cmd.bytes + 4);
    if (ip == r.task.ip || r.before->at(FieldKind::Ip) == ip) return std::nullopt;
    return ip;
}

}  // namespace

DeviceSession::DeviceSession(DeviceTask task, Timeouts timeouts, QObject* parent)
    : QObject(parent), m_timeouts(timeouts), m_socket(this) {
    m_result.task = std::move(task);
    connect(&m_socket, &QTcpSocket::connected, this, &DeviceSession::OnConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &DeviceSession::OnReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &DeviceSession::OnError);
}

DeviceSession::~DeviceSession() {
    // Signals are cut before the abort, so closing the socket cannot call back into a session that
    // is being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

void DeviceSession::Start() {
    m_deadline.setRemainingTime(m_timeouts.connectMs);
    m_socket.connectToHost(QHostAddress(m_result.task.ip), DEVICE_PORT, kSocketMode);
}

void DeviceSession::RequestStop() {
    if (m_phase == Phase::Done || m_stopRequested) return;
    m_stopRequested = true;
    if (m_phase == Phase::Connecting || m_phase == Phase::Reconnecting)
        Fail(QStringLiteral("interrupted"), 0, 0, QStringLiteral("interrupted"));
}

void DeviceSession::OnConnected() {
    m_deadline = QDeadlineTimer::Forever;
    if (m_phase == Phase::Reconnecting) {
        m_phase = Phase::Storing;
        m_result.reachedNewAddress = true;
        // The changes are in its working configuration; the barrier reports them here.
        m_queue = {QueryConfigCommand(Step::Barrier), ConfirmCommand()};
        SendNext();
        return;
    }
    m_phase = Phase::Querying;
    m_result.reach = DeviceResult::Reach::Connected;
    if (m_stopRequested) {
        Fail(QStringLiteral("interrupted"), 0, 0, QStringLiteral("interrupted"));
        return;
    }
    const DeviceTask& task = m_result.task;
    const bool wantsMac = task.job == Job::Show || task.job == Job::Scan || task.job == Job::Mac ||
                          (task.job != Job::Store && task.target->at(FieldKind::Mac).has_value());
    if (task.job != Job::Mac) m_queue.push_back(QueryConfigCommand());
    if (wantsMac && !(task.job == Job::Mac && task.setMac)) m_queue.push_back(QueryMacCommand());
    SendNext();
}

void DeviceSession::SendNext() {
    if (m_phase == Phase::Done) return;
    if (m_queue.empty()) {
        if (m_phase == Phase::Querying) {
            QueriesDone();
        } else {
            Finish(true);
        }
        return;
    }
    if (m_stopRequested) {
        Fail(QStringLiteral("interrupted"), 0, 0,
             QStringLiteral("interrupted before %1").arg(m_queue.front().step()));
        return;
    }
    m_inFlight = m_queue.front();
    m_queue.pop_front();
    m_result.sent.push_back(*m_inFlight);
    // Before the write: a write that finds the connection gone reports it at once.
    m_deadline.setRemainingTime(m_timeouts.replyMs);
    // An unbuffered socket only notes a failed write; the error is handled here, at once.
    if (m_socket.write(reinterpret_cast<const char*>(m_inFlight->bytes), m_inFlight->size) < 0)
        OnError(m_socket.error());
}

void DeviceSession::QueriesDone() {
    const DeviceTask& task = m_result.task;
    switch (task.job) {
        case Job::Show:
        case Job::Scan:
            Finish(true);
            return;
        case Job::Diff:
            m_result.differing = DifferingFields(*task.target, *m_result.before);
            Finish(true);
            return;
        case Job::Mac:
            if (!task.setMac) {
                Finish(true);
                return;
            }
            m_queue = {SetMacCommand(*task.setMac), QueryMacCommand(Step::VerifyMac)};
            break;
        case Job::Store:
            m_queue = {ConfirmCommand()};
            break;
        case Job::Apply: {
            Plan plan =
                MakePlan(*task.target, *m_result.before, {task.storeAlways, task.allowUnverified});
            m_result.differing = DifferingFields(*task.target, *m_result.before);
            m_result.unverified = std::move(plan.unverified);
            // A fleet holds every device's result at once: no room to spare in each.
            m_result.planned = std::move(plan.commands);
            m_result.planned.shrink_to_fit();
            if (plan.failure) {
                Fail(plan.failure->step, plan.failure->channel, plan.failure->code,
                     plan.failure->reason);
                return;
            }
            if (task.dryRun) {
                Finish(true);
                return;
            }
            m_queue.Refer(m_result.planned);
            break;
        }
    }
    m_result.sent.reserve(m_result.sent.size() + m_queue.size());
    m_phase = Phase::Changing;
    SendNext();
}

void DeviceSession::OnReadyRead() {
    uint8_t recvArea[RECV_AREA_SIZE];
    // Whatever was handled may have left the connection (a failure, the move to a new address).
    while (m_phase != Phase::Done && m_socket.state() == QAbstractSocket::ConnectedState) {
        const qint64 n = m_socket.read(reinterpret_cast<char*>(recvArea), RECV_AREA_SIZE);
        // An unbuffered socket only notes the end of the connection or a failed read.
        if (n < 0) {
            OnError(m_socket.error());
            return;
        }
        if (n == 0) break;
        bool answered = false;
        for (const ReplyFrame frame : m_assembler.Take(recvArea, static_cast<int32_t>(n))) {
            const uint8_t code = frame.code();
            if (code == REPLY_FAILURE) {
                FailNotice();
                return;
            }
            if (!answered && m_inFlight && code == m_inFlight->replyCode()) {
                if (!Accept(frame)) return;
                answered = true;
                m_lastAnswered = std::move(m_inFlight);
                m_inFlight.reset();
            }
        }
        // The rest of the read first: a failure notice behind the reply belongs to its command.
        if (answered) {
            m_deadline = QDeadlineTimer::Forever;
            SendNext();
        }
    }
}

bool DeviceSession::Accept(const ReplyFrame& reply) {
    const Command& cmd = *m_inFlight;
    DeviceResult& r = m_result;
    const auto& mac = r.task.job == Job::Mac ? r.task.setMac : r.task.target->at(FieldKind::Mac);
    switch (cmd.code) {
        case CMD_QUERY_CONFIG: {
            int channels = 0;
            m_working = BlockConfig(reply, channels);
            if (IsBarrier(cmd)) {
                for (int i = 0; i < kFieldCount; ++i) {
                    const auto& want = (*r.task.target)[i];
                    const auto& have = m_working[i];
                    if (!want || !have || want == have) continue;
                    Fail(cmd.step(), FieldAt(i).channel, cmd.code,
                         QStringLiteral("the device works with %1 %2, the file %3")
                             .arg(FieldName(i), ValueText(i, *have), ValueText(i, *want)));
                    return false;
                }
            }
            if (r.before) return true;
            r.blockChannels = channels;
            r.before = m_working;
            if (r.mac) (*r.before)[FieldIndex(FieldKind::Mac)] = r.mac;
            return true;
        }
        case CMD_QUERY_MAC: {
            uint8_t bytes[6];
            for (int i = 0; i < 6; ++i) bytes[i] = reply.payload()[i];
            r.mac = MacValue(bytes);
            if (m_phase == Phase::Querying) {
                if (r.before) (*r.before)[FieldIndex(FieldKind::Mac)] = r.mac;
                return true;
            }
            // After the queries a query 65 reads back the MAC just set.
            if (r.mac != mac) {
                FailInFlight(QStringLiteral("the device reports the MAC %1 after it was set to %2")
                                 .arg(ValueText(FieldIndex(FieldKind::Mac), *r.mac),
                                      ValueText(FieldIndex(FieldKind::Mac), *mac)));
                return false;
            }
            return true;
        }
        case CMD_SET_MAC:
            if (ReplyConfirms(cmd.bytes, reply.bytes)) return true;
            FailInFlight(QStringLiteral("the device refused the MAC (reply 68 carries 0x%1)")
                             .arg(reply.payload()[0], 2, 16, QLatin1Char('0')));
            return false;
        case CMD_CONFIRM_CONFIG: {
            int channels = 0;
            r.stored = BlockConfig(reply, channels);
            (*r.stored)[FieldIndex(FieldKind::Mac)] = r.mac;
            for (int i = 0; i < kFieldCount; ++i) {
                const auto& want = (*r.task.target)[i];
                const auto& working = m_working[i];
                const auto& have = (*r.stored)[i];
                // A short block does not show channels 4 to 8 nor any serial settings.
                if (!have) {
                    if (r.task.job == Job::Store && FieldAt(i).kind != FieldKind::Mac)
                        r.unverified.push_back(i);
                    continue;
                }
                if (want && want != have) {
                    Fail(QStringLiteral("verify"), FieldAt(i).channel, CMD_CONFIRM_CONFIG,
                         QStringLiteral("the stored configuration has %1 %2, the file %3")
                             .arg(FieldName(i), ValueText(i, *have), ValueText(i, *want)));
                    return false;
                }
                if (working && working != have) {
                    Fail(QStringLiteral("verify"), FieldAt(i).channel, CMD_CONFIRM_CONFIG,
                         QStringLiteral("the stored configuration has %1 %2, the device "
                                        "reported %3 just before")
                             .arg(FieldName(i), ValueText(i, *have), ValueText(i, *working)));
                    return false;
                }
            }
            return true;
        }
        default: {
            // Changes 1 to 5 are echoed with the values they carried.
            if (ReplyConfirms(cmd.bytes, reply.bytes)) {
                ++m_acceptedChanges;
                return true;
            }
            const QByteArray echo(reinterpret_cast<const char*>(reply.bytes), reply.size);
            FailInFlight(
                QStringLiteral("the reply carries %1, sent %2")
                    .arg(DescribePayload(cmd.code, echo), DescribePayload(cmd.code, cmd.frame())));
            return false;
        }
    }
}

bool DeviceSession::IsBarrier(const Command& cmd) const {
    return cmd.code == CMD_QUERY_CONFIG && m_phase != Phase::Querying;
}

bool DeviceSession::FollowMove() {
    if (m_phase != Phase::Changing || !m_inFlight || !IsBarrier(*m_inFlight) || !m_lastAnswered)
        return false;
    // Only a device whose address changed has anywhere to go.
    const auto ip = NewIp(*m_lastAnswered, m_result);
    if (!ip) return false;
    m_phase = Phase::Reconnecting;
    m_newIp = *ip;
    m_result.newAddress = FormatDottedQuad(*ip);
    m_inFlight.reset();
    m_lastAnswered.reset();
    m_deadline = QDeadlineTimer::Forever;
    m_socket.abort();
    m_assembler.Reset();
    // From the event loop: a socket is not ready to connect again inside its own signals.
    QMetaObject::invokeMethod(this, &DeviceSession::ConnectToNewAddress, Qt::QueuedConnection);
    return true;
}

void DeviceSession::ConnectToNewAddress() {
    if (m_phase == Phase::Done) return;
    if (m_stopRequested) {
        Fail(QStringLiteral("interrupted"), 0, 0, QStringLiteral("interrupted"));
        return;
    }
    m_deadline.setRemainingTime(m_timeouts.connectMs);
    m_socket.connectToHost(QHostAddress(m_newIp), DEVICE_PORT, kSocketMode);
}

void DeviceSession::OnError(QAbstractSocket::SocketError error) {
    if (m_phase == Phase::Done) return;
    if (m_phase == Phase::Reconnecting) {
        Fail(
            QStringLiteral("reconnect"), 0, 0,
            (error == QAbstractSocket::ConnectionRefusedError ? QStringLiteral("connection refused")
                                                              : m_socket.errorString()) +
                QStringLiteral(" at ") + m_result.newAddress);
        return;
    }
    if (FollowMove()) return;
    if (m_phase == Phase::Connecting) {
        using Reach = DeviceResult::Reach;
        QString reason = m_socket.errorString();
        switch (error) {
            case QAbstractSocket::ConnectionRefusedError:
                m_result.reach = Reach::Refused;
                reason = QStringLiteral("connection refused");
                break;
            case QAbstractSocket::SocketTimeoutError:
                m_result.reach = Reach::TimedOut;
                break;
            case QAbstractSocket::NetworkError:  // no route to the network or the host
                m_result.reach = Reach::Unreachable;
                break;
            case QAbstractSocket::SocketResourceError:  // EMFILE, ENFILE, ENOBUFS
                m_result.reach = Reach::NoDescriptor;
                reason = QStringLiteral("no socket could be made: %1").arg(reason);
                break;
            default:
                m_result.reach = Reach::Other;
                break;
        }
        Fail(QStringLiteral("connect"), 0, 0, reason);
        return;
    }
    FailInFlight(error == QAbstractSocket::RemoteHostClosedError
                     ? QStringLiteral("the device closed the connection")
                     : m_socket.errorString());
}

void DeviceSession::CheckTimeout() {
    if (m_phase == Phase::Done || !m_deadline.hasExpired()) return;
    if (m_phase == Phase::Reconnecting) {
        Fail(QStringLiteral("reconnect"), 0, 0,
             QStringLiteral("no connection at %1 within %2")
                 .arg(m_result.newAddress, Seconds(m_timeouts.connectMs)));
        return;
    }
    if (FollowMove()) return;
    if (m_phase == Phase::Connecting) {
        m_result.reach = DeviceResult::Reach::TimedOut;
        Fail(QStringLiteral("connect"), 0, 0,
             QStringLiteral("no connection within %1").arg(Seconds(m_timeouts.connectMs)));
        return;
    }
    FailInFlight(QStringLiteral("no reply within %1").arg(Seconds(m_timeouts.replyMs)));
}

void DeviceSession::FailNotice() {
    // The device answers in order and follows a change's reply with the notice when the change
    // failed, so a notice before the next reply is about the change answered last, in whatever
    // read it arrives. After a query's reply it answers the command in flight.
    const QString reason = QStringLiteral("the device reported a failure (226)");
    if (m_lastAnswered && IsChange(m_lastAnswered->code)) {
        const Command& cmd = *m_lastAnswered;
        // A device that echoed a new IP may work with it, and be there, though it reports the
        // command failed: that is where to store it.
        if (const auto ip = NewIp(cmd, m_result)) m_result.newAddress = FormatDottedQuad(*ip);
        Fail(cmd.step(), cmd.channel, cmd.code, reason);
        return;
    }
    FailInFlight(reason);
}

void DeviceSession::FailInFlight(const QString& reason) {
    // With nothing in flight, the failure belongs to the command answered last.
    const Command* cmd = m_inFlight              ? &*m_inFlight
                         : m_result.sent.empty() ? nullptr
                                                 : &m_result.sent.back();
    if (!cmd) {
        Fail(QStringLiteral("connect"), 0, 0, reason);
        return;
    }
    Fail(cmd->step(), cmd->channel, cmd->code, reason);
}

void DeviceSession::Fail(const QString& step, int channel, int code, const QString& reason) {
    if (m_phase == Phase::Done) return;
    m_result.failure = Failure{step, channel, code, reason};
    // Whatever the step: a change the device took is in its working configuration only.
    m_result.unstored = m_acceptedChanges > 0;
    Finish(false);
}

void DeviceSession::Finish(bool ok) {
    m_phase = Phase::Done;
    m_result.ok = ok;
    m_deadline = QDeadlineTimer::Forever;
    m_socket.disconnect(this);
    if (ok && m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.disconnectFromHost();
    else
        m_socket.abort();
    emit finished(this);
}

}  // namespace ctl
