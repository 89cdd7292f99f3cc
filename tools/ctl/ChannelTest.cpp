/*
 * Tests the channels of a run's devices: it sends a byte pattern over TCP to a channel and judges
 * what comes back. RunChannelTests hooks into the fleet, and for a device whose result is ok a
 * DeviceChannels skips the channels it cannot test and starts a ChannelProbe for the others. A
 * probe either connects to the device or waits in the one DialInHub of the run for the device to
 * dial in. Probes end in Finish, which calls back to DeviceChannels; when its last probe has
 * ended, the sorted results go back to RunChannelTests to be printed and tallied. The work runs on
 * the event loop, with one timer driving the probes' deadlines.
 */
#include "ctl/ChannelTest.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "link/Codecs.h"

namespace ctl {

namespace {

// Where the device does not report the serial settings (the short block), the pattern is given
// the time of the slowest line it can have: 1200 baud, 8 data bits, parity, 2 stop bits.
constexpr double kSlowestLineBytesPerSecond = 1200.0 / 12;

QString HostPort(uint32_t ip, int port) {
    return QStringLiteral("%1:%2").arg(FormatDottedQuad(ip)).arg(port);
}

// Loopback is this host whatever the interfaces list; otherwise an address of an interface.
bool IsThisHost(uint32_t ip) {
    if (ip >> 24 == 127) return true;
    // Read once, at the first address that is not loopback; an address an interface gains later is
    // not seen.
    static const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [ip](const QHostAddress& a) {
        bool ok = false;
        return a.toIPv4Address(&ok) == ip && ok;
    });
}

// Padded to two digits, so 10 gives "0A".
QString Hex(uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// Whole milliseconds below one second, then seconds to one decimal: 1534 becomes 15.34, rounds to
// 15 and prints as "1.5 s".
QString Milliseconds(double ms) {
    return ms < 1000 ? QStringLiteral("%1 ms").arg(std::lround(ms))
                     : QStringLiteral("%1 s").arg(std::round(ms / 100) / 10);
}

// Listeners on this host for client-mode channels, one per address and port: the channels of a
// fleet set up alike all dial the same one. A connection belongs to the device it comes from.
// A listener stays open until the run ends, and a connection from a device of the run that is
// not waited for yet is held until it is, so devices served later find their channel there
// rather than dialling again after a growing pause. Connections from anywhere else are closed.
class DialInHub {
  public:
    using Take = std::function<void(QTcpSocket*)>;

    explicit DialInHub(std::set<uint32_t> devices) : m_devices(std::move(devices)) {}

    // Waits for a connection from `device` (or from `deviceIp`, the IP it reports) to
    // ip:port; false, with a reason, when nothing can listen there.
    bool Wait(const void* key, uint32_t ip, quint16 port, uint32_t device, uint32_t deviceIp,
              Take take, QString* why) {
        // Creates the entry on first use. Map entries do not move when others are added, so
        // references to a Listener stay good while its entry exists.
        Listener& l = m_listeners[{ip, port}];
        if (!l.server) {
            l.server = std::make_unique<QTcpServer>();
            // A fleet's devices may all dial at once.
            l.server->setListenBacklogSize(1024);
            if (!l.server->listen(QHostAddress(ip), port)) {
                *why = QStringLiteral("cannot listen on %1 for it to dial in: %2")
                           .arg(HostPort(ip, port), l.server->errorString());
                // With the entry gone, the next channel that names this address tries to listen
                // again. The reason is built first, because l refers to nothing after the erase.
                m_listeners.erase({ip, port});
                return false;
            }
            QObject::connect(l.server.get(), &QTcpServer::newConnection, l.server.get(),
                             [this, ip, port] {
                                 OnConnection(m_listeners[{ip, port}]);
                             });
        }
        const Waiter waiter{key, device, deviceIp, std::move(take)};
        const auto held = std::find_if(l.held.begin(), l.held.end(),
                                       [&](QTcpSocket* s) { return waiter.From(s); });
        // No held connection matches, so the channel waits and OnConnection will call its take.
        if (held == l.held.end()) {
            l.waiting.push_back(waiter);
            return true;
        }
        QTcpSocket* socket = *held;
        l.held.erase(held);
        // Removes the handler OnConnection put on the held socket, which would otherwise delete it
        // on disconnection although it now belongs to the taker.
        socket->disconnect(l.server.get());
        // Runs inside Wait, so the caller must have its state ready before it calls Wait.
        waiter.take(socket);
        return true;
    }

    // Drops what the key waits for but leaves the listeners open for other channels. A key that is
    // not waiting changes nothing, so calling this twice does no harm.
    void Cancel(const void* key) {
        for (auto& [where, l] : m_listeners)
            std::erase_if(l.waiting, [key](const Waiter& w) { return w.key == key; });
    }

  private:
    // One channel waiting for its connection. The key is only compared, to find the entry again in
    // Cancel.
    struct Waiter {
        const void* key;
        uint32_t device;
        uint32_t deviceIp;
        Take take;

        // The device may dial from the address the run uses for it or from the IP it reports;
        // either one identifies it.
        bool From(QTcpSocket* socket) const {
            bool ok = false;
            const uint32_t peer = socket->peerAddress().toIPv4Address(&ok);
            return ok && (peer == device || peer == deviceIp);
        }
    };
    // A socket is held only when no waiter matched it on arrival, and a waiter is added only when
    // no held socket matches it.
    struct Listener {
        std::unique_ptr<QTcpServer> server;  // the sockets it accepted are its children
        std::vector<Waiter> waiting;
        std::vector<QTcpSocket*> held;
    };

    void OnConnection(Listener& l) {
        // One signal may stand for several pending connections, so the queue is emptied each time.
        while (QTcpSocket* socket = l.server->nextPendingConnection()) {
            const auto found = std::find_if(l.waiting.begin(), l.waiting.end(),
                                            [&](const Waiter& w) { return w.From(socket); });
            if (found != l.waiting.end()) {
                // Moved out before the erase, which destroys the waiter. With the waiter gone
                // before the call, nothing take does to the list can disturb this step.
                const Take take = std::move(found->take);
                l.waiting.erase(found);
                take(socket);
                continue;
            }
            bool ok = false;
            const uint32_t peer = socket->peerAddress().toIPv4Address(&ok);
            // The set has the addresses the run was given, not the IPs the devices report. A
            // connection from a differing reported IP is therefore taken only when its channel is
            // already waiting.
            if (!ok || !m_devices.contains(peer)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            l.held.push_back(socket);
            // A held connection that ends is forgotten, so Wait never hands out a closed one from
            // here. The server is the context object, which lets Wait remove this handler by
            // naming it.
            QObject::connect(socket, &QTcpSocket::disconnected, l.server.get(), [&l, socket] {
                std::erase(l.held, socket);
                socket->deleteLater();
            });
        }
    }

    const std::set<uint32_t> m_devices;
    std::map<std::pair<uint32_t, quint16>, Listener> m_listeners;
};

// One channel's test: connect (or wait for the device to dial in), send the first byte alone
// for the round trip, then the rest, and compare what comes back.
class ChannelProbe : public QObject {
  public:
    // The options are kept by reference and must outlive the probe. done is called from within
    // Finish, possibly before ConnectTo or WaitForDialIn has returned.
    ChannelProbe(ChannelResult result, const ChannelTestOptions& options, uint8_t dataMask,
                 std::function<void()> done)
        : m_result(std::move(result)),
          m_options(options),
          m_mask(dataMask),
          m_done(std::move(done)) {}
    ~ChannelProbe() override {
        // The waiter's callback captures this probe, so it must not stay in the hub after the
        // probe is gone.
        if (m_hub) m_hub->Cancel(this);
    }

    const ChannelResult& result() const { return m_result; }
    bool finished() const { return m_finished; }

    // The signals are connected and the deadline is set before connectToHost, so that even an
    // immediate outcome is handled; the connected signal then starts Send.
    void ConnectTo(uint32_t ip, quint16 port) {
        Adopt(new QTcpSocket(this));
        connect(m_socket, &QTcpSocket::connected, this, &ChannelProbe::Send);
        m_deadline.setRemainingTime(m_options.connectMs);
        m_socket->connectToHost(QHostAddress(ip), port);
    }

    void WaitForDialIn(DialInHub& hub, uint32_t ip, quint16 port, uint32_t device,
                       uint32_t deviceIp) {
        m_hub = &hub;
        // Set before hub.Wait: a held connection runs the callback inside Wait, and Send then sets
        // the echo deadline, which this one would overwrite if it came later.
        m_deadline.setRemainingTime(m_options.dialInMs);
        QString why;
        const bool listening = hub.Wait(
            this, ip, port, device, deviceIp,
            [this](QTcpSocket* socket) {
                m_hub = nullptr;
                // The socket was a child of the listening server; from here it lives and dies with
                // the probe.
                socket->setParent(this);
                Adopt(socket);
                Send();
            },
            &why);
        if (!listening) {
            m_hub = nullptr;
            // This can happen inside DeviceChannels::Start, before the later channels have their
            // probes; Check holds the report back until Start is through.
            Finish(ChannelOutcome::Skipped, why);
        }
    }

    void Interrupt() {
        if (!m_finished) Finish(ChannelOutcome::Interrupted, QStringLiteral("interrupted"));
    }
    // Ends the step waited for when its time is up. One clock for all: thousands of timers
    // that start and stop cost more than the lines they wait for.
    void CheckDeadline() {
        // A deadline of Forever does not expire, so a probe that has no step to wait for is left
        // alone.
        if (!m_finished && m_deadline.hasExpired()) OnDeadline();
    }

  private:
    void Adopt(QTcpSocket* socket) {
        m_socket = socket;
        connect(m_socket, &QTcpSocket::readyRead, this, &ChannelProbe::OnReadyRead);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &ChannelProbe::OnError);
    }

    void Send() {
        m_deadline = QDeadlineTimer::Forever;
        m_connected = true;
        // Turns off the batching of small writes, which could delay the bytes and distort the
        // times measured.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_pattern = TestPattern(m_options.bytes);
        m_result.bytes = m_options.bytes;
        const double rate = m_result.lineBytesPerSecond.value_or(kSlowestLineBytesPerSecond);
        // The time the pattern needs on the line, plus the margin. 256 bytes at 960 B/s take 266.7
        // ms, rounded up to 267; with no rate reported, 100 B/s is assumed and gives 2560 ms.
        m_echoMs = static_cast<int>(std::ceil(m_options.bytes / rate * 1000)) + m_options.marginMs;
        m_clock.start();
        m_socket->write(m_pattern.left(1));
        // Pushes the byte out now, close to the start of the clock, instead of when the event loop
        // next gets to it.
        m_socket->flush();
        m_deadline.setRemainingTime(m_echoMs);
    }

    void OnReadyRead() {
        const QByteArray bytes = m_socket->readAll();
        if (m_finished || !m_connected || bytes.isEmpty()) return;
        const qint64 now = m_clock.nsecsElapsed();
        // True for the first bytes back only, as the loop below raises bytesBack. The rest of the
        // pattern is sent here, once; a pattern of one byte has no rest.
        if (m_result.bytesBack == 0) {
            m_result.roundTripMs = static_cast<double>(now) / 1e6;
            if (m_pattern.size() > 1) {
                m_restNs = m_clock.nsecsElapsed();
                m_socket->write(m_pattern.mid(1));
                m_socket->flush();
            }
        }
        for (const char c : bytes) {
            // Bytes beyond the pattern are ignored, so bytesBack never passes its length and the
            // index below stays in range.
            if (m_result.bytesBack == m_pattern.size()) break;
            const auto sent = static_cast<uint8_t>(m_pattern[m_result.bytesBack]);
            const auto got = static_cast<uint8_t>(c);
            // Only bits the line carries count: with mask 0x7F, sent 0x80 and got 0x00 are equal.
            // The first mismatch is kept and counting goes on, so a garbled echo is still read to
            // its end.
            if (m_firstWrong < 0 && ((sent ^ got) & m_mask) != 0) {
                m_firstWrong = m_result.bytesBack;
                m_wrongSent = sent;
                m_wrongGot = got;
            }
            ++m_result.bytesBack;
        }
        m_lastNs = now;
        // A whole echo ends the test at once, without waiting for the deadline.
        if (m_result.bytesBack == m_pattern.size()) Finish(Verdict(), VerdictReason());
    }

    void OnError(QAbstractSocket::SocketError error) {
        if (m_finished) return;
        // Before the connection stands, an error is about reaching the channel, and only a refusal
        // shows that nothing listens there. Afterwards the bytes already back decide the outcome.
        if (!m_connected) {
            if (error == QAbstractSocket::ConnectionRefusedError)
                Finish(ChannelOutcome::Refused,
                       QStringLiteral("nothing listens on %1").arg(m_result.endpoint));
            else
                Finish(ChannelOutcome::NoConnection, m_socket->errorString());
            return;
        }
        // The connection ended before the whole echo was back.
        const QString how = error == QAbstractSocket::RemoteHostClosedError
                                ? QStringLiteral("the device closed the connection")
                                : m_socket->errorString();
        Finish(Verdict(), VerdictReason(how));
    }

    void OnDeadline() {
        if (m_finished) return;
        // The same clock limits connecting and the echo; m_connected tells which has run out. If
        // neither connected nor a server channel, the wait was for the device to dial in.
        if (m_connected) {
            Finish(Verdict(), VerdictReason());
        } else if (m_result.server) {
            Finish(ChannelOutcome::NoConnection,
                   QStringLiteral("no connection to %1 within %2")
                       .arg(m_result.endpoint, Milliseconds(m_options.connectMs)));
        } else {
            Finish(ChannelOutcome::NoConnection,
                   QStringLiteral("the device did not dial in to %1 within %2")
                       .arg(m_result.endpoint, Milliseconds(m_options.dialInMs)));
        }
    }

    // What came back so far makes the result.
    ChannelOutcome Verdict() const {
        // A wrong byte outranks a short echo: 10 of 256 bytes back with byte 3 wrong is Garbled,
        // not Incomplete.
        if (m_firstWrong >= 0) return ChannelOutcome::Garbled;
        if (m_result.bytesBack == 0) return ChannelOutcome::NoEcho;
        if (m_result.bytesBack < m_pattern.size()) return ChannelOutcome::Incomplete;
        return ChannelOutcome::Ok;
    }

    // ended says how the connection was lost and goes in front, as in "the device closed the
    // connection; nothing came back". When it is empty, time ran out or the echo was complete.
    QString VerdictReason(const QString& ended = {}) const {
        const auto then = [&](const QString& text) {
            return ended.isEmpty() ? text : ended + QStringLiteral("; ") + text;
        };
        switch (Verdict()) {
            case ChannelOutcome::Ok:
                return {};
            case ChannelOutcome::Garbled:
                // The byte number counts from 0. Since the pattern repeats every 256 bytes, byte
                // 300 is expected to be 300 - 256 = 44, shown as 2C.
                return then(QStringLiteral("byte %1 came back as %2, not %3: the serial settings "
                                           "of the channel and of the line differ")
                                .arg(m_firstWrong)
                                .arg(Hex(m_wrongGot), Hex(m_wrongSent)));
            case ChannelOutcome::NoEcho:
                return then(ended.isEmpty()
                                ? QStringLiteral("nothing came back within %1; is the loopback "
                                                 "plug on the serial port?")
                                      .arg(Milliseconds(m_echoMs))
                                : QStringLiteral("nothing came back"));
            default:
                // Verdict gives four outcomes and the other three are handled above, so this is
                // Incomplete.
                return then(QStringLiteral("%1 bytes came back in order, then nothing%2")
                                .arg(m_result.bytesBack)
                                .arg(ended.isEmpty() ? QStringLiteral(" until %1 had passed")
                                                           .arg(Milliseconds(m_echoMs))
                                                     : QString()));
        }
    }

    // The one way a probe ends. The handlers test m_finished first, so that done is called once
    // and a late signal cannot replace the result.
    void Finish(ChannelOutcome outcome, const QString& reason) {
        m_finished = true;
        m_deadline = QDeadlineTimer::Forever;
        // Still set only while waiting for a dial-in; a later connection must not be handed to a
        // probe that has ended.
        if (m_hub) {
            m_hub->Cancel(this);
            m_hub = nullptr;
        }
        m_result.outcome = outcome;
        m_result.reason = reason;
        // The rate from the second byte sent to the last one back: the first went alone.
        if (m_result.bytesBack > 1 && m_lastNs > m_restNs)
            m_result.bytesPerSecond =
                (m_result.bytesBack - 1) / (static_cast<double>(m_lastNs - m_restNs) / 1e9);
        if (m_socket) {
            // Disconnected before the abort, so that the signals the abort raises do not come back
            // into this probe.
            m_socket->disconnect(this);
            m_socket->abort();
        }
        // Last, because the owner reads the result from within this call and may mark the probe
        // for deletion.
        m_done();
    }

    ChannelResult m_result;
    const ChannelTestOptions& m_options;
    const uint8_t m_mask;  // the bits the line carries
    std::function<void()> m_done;
    DialInHub* m_hub = nullptr;  // while waiting for the device to dial in
    // Null until Adopt; in both modes a child of the probe.
    QTcpSocket* m_socket = nullptr;
    QDeadlineTimer m_deadline = QDeadlineTimer::Forever;
    QElapsedTimer m_clock;  // from the first byte sent
    QByteArray m_pattern;
    // Set by Send. It decides whether an error or a time-out concerns the connection or the echo.
    bool m_connected = false;
    bool m_finished = false;
    // The time allowed for the echo, kept because the reason texts quote it.
    int m_echoMs = 0;
    // The clock when the bytes after the first were sent. With 101 bytes back, the rest sent at 20
    // ms and the last back at 120 ms, the rate is 100 bytes in 0.1 s, or 1000 B/s.
    qint64 m_restNs = 0;
    qint64 m_lastNs = 0;
    // Index into the pattern of the first byte that differs, -1 while none does.
    qsizetype m_firstWrong = -1;
    uint8_t m_wrongSent = 0;
    uint8_t m_wrongGot = 0;
};

// The channels of one device, tested at once.
class DeviceChannels : public QObject {
  public:
    // done gets this object and the results, once and from the event loop, and the receiver has to
    // delete the object. The options and the hub are kept by reference and must outlive it.
    DeviceChannels(const DeviceResult& device, const ChannelTestOptions& options, DialInHub& hub,
                   std::function<void(DeviceChannels*, std::vector<ChannelResult>)> done)
        : m_device(device), m_options(options), m_hub(hub), m_done(std::move(done)) {}

    void Start() {
        // Needs the configuration read from the device; RunChannelTests calls this only for a
        // result that is ok.
        const PartialConfig& c = *m_device.before;
        const uint32_t device = m_device.task.ip;
        const uint32_t deviceIp = static_cast<uint32_t>(c.at(FieldKind::Ip).value_or(0));
        std::map<std::pair<int64_t, int64_t>, int> dialled;  // remote -> the channel dialling it
        for (int ch = 1; ch <= CHANNEL_COUNT; ++ch) {
            // Channel 0 in the options means every channel.
            if (m_options.channel != 0 && ch != m_options.channel) continue;
            ChannelResult r;
            r.device = m_device.task.address;
            r.channel = ch;
            // Copies r as it is at the call, so a skipped channel shows the mode, serial settings
            // and endpoint only if they were filled in before.
            const auto skip = [&](const QString& reason) {
                r.outcome = ChannelOutcome::Skipped;
                r.reason = reason;
                m_skipped.push_back(r);
            };
            if (ch > m_device.blockChannels) {
                skip(QStringLiteral("the device reports channels 1 to %1 only")
                         .arg(m_device.blockChannels));
                continue;
            }
            const auto& mode = c.at(FieldKind::WorkMode, ch);
            if (!mode) {
                skip(QStringLiteral("the device does not report the channel's work mode"));
                continue;
            }
            // Mode 0 is a channel that listens, so the test connects to it; with any other value
            // the device is expected to dial.
            r.server = *mode == 0;
            const auto& baud = c.at(FieldKind::Baud, ch);
            const auto& data = c.at(FieldKind::DataBits, ch);
            const auto& parity = c.at(FieldKind::Parity, ch);
            const auto& stop = c.at(FieldKind::StopBits, ch);
            uint8_t mask = 0xFF;
            // All four settings are needed for a line rate. Without it the mask stays at all eight
            // bits and Send assumes the slowest line.
            if (baud && data && parity && stop) {
                const QChar p = *parity == 1 ? u'O' : *parity == 2 ? u'E' : u'N';
                // 9600 baud, 8 data bits, parity 0 and 1 stop bit give "9600 8N1".
                r.serial = QStringLiteral("%1 %2%3%4").arg(*baud).arg(*data).arg(p).arg(*stop);
                r.lineBytesPerSecond =
                    LineBytesPerSecond(static_cast<int>(*baud), static_cast<int>(*data),
                                       static_cast<int>(*parity), static_cast<int>(*stop));
                // Seven data bits carry the low seven of each byte.
                if (*data == 7) mask = 0x7F;
            }
            if (r.server) {
                const int port = static_cast<int>(c.at(FieldKind::LocalPort, ch).value_or(0));
                r.endpoint = HostPort(device, port);
                if (port == 0) {
                    skip(QStringLiteral("local port 0: the channel does not listen"));
                    continue;
                }
                // The pattern must not be written to the port the device is managed through.
                if (port == kManagementPort) {
                    skip(QStringLiteral("local port %1 is the management port").arg(port));
                    continue;
                }
                Probe(r, mask)->ConnectTo(device, static_cast<quint16>(port));
                continue;
            }
            const int64_t remote = c.at(FieldKind::RemoteIp, ch).value_or(0);
            const int64_t port = c.at(FieldKind::RemotePort, ch).value_or(0);
            const auto ip = static_cast<uint32_t>(remote);
            r.endpoint = HostPort(ip, static_cast<int>(port));
            if (port == 0) {
                skip(QStringLiteral("remote port 0: the channel does not dial"));
                continue;
            }
            if (!IsThisHost(ip)) {
                skip(QStringLiteral("the channel dials %1, not this host; test it from there")
                         .arg(FormatDottedQuad(ip)));
                continue;
            }
            // Two connections from one device to one address cannot be told apart.
            if (const auto [it, added] = dialled.try_emplace({remote, port}, ch); !added) {
                // The first channel keeps its test: if 2 and 5 dial the same address and port, 2
                // is tested and 5 is skipped with a reason that names 2.
                skip(QStringLiteral("it dials %1 as channel %2 does; a connection does not tell "
                                    "which of them it is")
                         .arg(r.endpoint)
                         .arg(it->second));
                continue;
            }
            Probe(r, mask)->WaitForDialIn(m_hub, ip, static_cast<quint16>(port), device, deviceIp);
        }
        // Set only after the loop, since a probe can end while it is being started and would
        // otherwise report with channels missing. The Check that follows covers the case where
        // nothing is left to wait for.
        m_started = true;
        Check();
    }

    void Interrupt() {
        // Ending the last probe runs Check inside this loop; Check does not change the list, so
        // the loop can go on.
        for (ChannelProbe* p : m_probes) p->Interrupt();
    }
    void CheckDeadlines() {
        for (ChannelProbe* p : m_probes) p->CheckDeadline();
    }

  private:
    ChannelProbe* Probe(const ChannelResult& r, uint8_t mask) {
        auto* probe = new ChannelProbe(r, m_options, mask, [this] { Check(); });
        // Listed before the caller starts it, so Check already counts it if it ends at once.
        m_probes.push_back(probe);
        return probe;
    }

    void Check() {
        // Runs at the end of Start and whenever a probe ends; m_reported keeps the report to one.
        if (!m_started || m_reported) return;
        for (const ChannelProbe* p : m_probes)
            if (!p->finished()) return;
        m_reported = true;
        std::vector<ChannelResult> results = m_skipped;
        for (ChannelProbe* p : m_probes) {
            results.push_back(p->result());
            // Not deleted directly: the probe whose Finish led here is still on the call stack.
            p->deleteLater();
        }
        // The skipped channels were put first; sorting puts the tested ones back between them.
        std::sort(
            results.begin(), results.end(),
            [](const ChannelResult& a, const ChannelResult& b) { return a.channel < b.channel; });
        // Queued: a probe may be finishing inside its own socket's signal.
        QTimer::singleShot(0, this,
                           [this, results = std::move(results)] { m_done(this, results); });
    }

    // A copy, because the tests go on after the call that delivered the result has returned.
    const DeviceResult m_device;
    const ChannelTestOptions& m_options;
    DialInHub& m_hub;
    std::function<void(DeviceChannels*, std::vector<ChannelResult>)> m_done;
    std::vector<ChannelProbe*> m_probes;  // released after the report
    std::vector<ChannelResult> m_skipped;
    bool m_started = false;
    bool m_reported = false;
};

QString Rate(double bytesPerSecond) {
    return QString::number(std::lround(bytesPerSecond));
}

}  // namespace

// The text line and the JSON "result" member share these words, so changing one changes both
// outputs.
QString OutcomeText(ChannelOutcome outcome) {
    switch (outcome) {
        case ChannelOutcome::Ok:
            return QStringLiteral("ok");
        case ChannelOutcome::Garbled:
            return QStringLiteral("garbled");
        case ChannelOutcome::NoEcho:
            return QStringLiteral("no echo");
        case ChannelOutcome::Incomplete:
            return QStringLiteral("incomplete");
        case ChannelOutcome::Refused:
            return QStringLiteral("refused");
        case ChannelOutcome::NoConnection:
            return QStringLiteral("no connection");
        case ChannelOutcome::Skipped:
            return QStringLiteral("skipped");
        case ChannelOutcome::Interrupted:
            return QStringLiteral("interrupted");
    }
    return {};
}

// Byte i is i modulo 256, so a lost byte shows as a mismatch: if 2 is dropped from 0 1 2 3, byte 2
// comes back as 3 and the echo is garbled rather than short.
QByteArray TestPattern(int bytes) {
    QByteArray pattern(bytes, '\0');
    for (int i = 0; i < bytes; ++i) pattern[i] = static_cast<char>(i & 0xFF);
    return pattern;
}

// A byte takes a start bit, the data bits, a parity bit if there is one, and the stop bits. 9600
// baud 8N1 is 10 bits a byte, or 960 B/s.
double LineBytesPerSecond(int baud, int dataBits, int parity, int stopBits) {
    return static_cast<double>(baud) / (1 + dataBits + (parity != 0 ? 1 : 0) + stopBits);
}

QString ChannelText(const ChannelResult& r) {
    QString text =
        QStringLiteral("%1 ch%2 %3 %4 %5")
            .arg(r.device)
            .arg(r.channel)
            .arg(r.server ? QStringLiteral("server") : QStringLiteral("client"),
                 r.endpoint.isEmpty() ? QStringLiteral("-") : r.endpoint, OutcomeText(r.outcome));
    // Send sets bytes, so the figures appear only for a channel that got a connection.
    if (r.bytes > 0) {
        text += r.bytesBack == r.bytes
                    ? QStringLiteral(" %1 bytes").arg(r.bytes)
                    : QStringLiteral(" %1/%2 bytes").arg(r.bytesBack).arg(r.bytes);
        if (r.bytesPerSecond) text += QStringLiteral(" %1 B/s").arg(Rate(*r.bytesPerSecond));
        text +=
            r.lineBytesPerSecond
                ? QStringLiteral(" (line %1 B/s, %2)").arg(Rate(*r.lineBytesPerSecond), r.serial)
                : QStringLiteral(" (line not reported)");
        if (r.roundTripMs) text += QStringLiteral(" rtt %1 ms").arg(*r.roundTripMs, 0, 'f', 2);
    }
    if (!r.reason.isEmpty()) text += QStringLiteral(": ") + r.reason;
    return text + u'\n';
}

QJsonObject ChannelJson(const ChannelResult& r) {
    // Rounds to 1/scale and turns a missing value into null: 1.23456 with scale 1000 gives 1.235,
    // while scale 1 gives whole numbers. The members are present either way.
    const auto orNull = [](const std::optional<double>& v, double scale) {
        return v ? QJsonValue(std::round(*v * scale) / scale) : QJsonValue();
    };
    return {
        {QStringLiteral("type"), QStringLiteral("channel")},
        {QStringLiteral("command"), QStringLiteral("test")},
        {QStringLiteral("device"), r.device},
        {QStringLiteral("channel"), r.channel},
        {QStringLiteral("mode"), r.server ? QStringLiteral("server") : QStringLiteral("client")},
        {QStringLiteral("endpoint"), r.endpoint.isEmpty() ? QJsonValue() : QJsonValue(r.endpoint)},
        {QStringLiteral("serial"), r.serial.isEmpty() ? QJsonValue() : QJsonValue(r.serial)},
        {QStringLiteral("result"), OutcomeText(r.outcome)},
        {QStringLiteral("bytes"), r.bytes},
        {QStringLiteral("bytes_back"), r.bytesBack},
        {QStringLiteral("bytes_per_second"), orNull(r.bytesPerSecond, 1)},
        {QStringLiteral("line_bytes_per_second"), orNull(r.lineBytesPerSecond, 1)},
        {QStringLiteral("round_trip_ms"), orNull(r.roundTripMs, 1000)},
        {QStringLiteral("reason"), r.reason.isEmpty() ? QJsonValue() : QJsonValue(r.reason)},
    };
}

void ChannelTally::Add(const DeviceResult& device, const std::vector<ChannelResult>& results) {
    // Without results no channel was looked at, so the device itself counts as failed, also when
    // it was interrupted. Channels that fail raise failed below, not devicesFailed.
    if (results.empty()) {
        if (device.failure && device.failure->step == QLatin1String("interrupted"))
            interrupted = true;
        ++devicesFailed;
        return;
    }
    // Each result adds to exactly one of ok, skipped and failed, so the three sum to channels.
    for (const ChannelResult& r : results) {
        ++channels;
        if (r.ok())
            ++ok;
        else if (!r.tested())
            ++skipped;
        else
            ++failed;
    }
}

QJsonObject ChannelSummaryJson(const ChannelTally& t) {
    return {
        {QStringLiteral("type"), QStringLiteral("summary")},
        {QStringLiteral("command"), QStringLiteral("test")},
        {QStringLiteral("devices"), t.devices},
        {QStringLiteral("devices_failed"), t.devicesFailed},
        {QStringLiteral("not_started"), t.notStarted},
        {QStringLiteral("channels"), t.channels},
        {QStringLiteral("ok"), t.ok},
        {QStringLiteral("failed"), t.failed},
        {QStringLiteral("skipped"), t.skipped},
        {QStringLiteral("interrupted"), t.interrupted},
        {QStringLiteral("seconds"), qRound(t.seconds * 1000) / 1000.0},
    };
}

// Each arg call fills the lowest marker left, so the calls must stay in the order of %1 to %11.
QString ChannelSummaryText(const ChannelTally& t) {
    return QStringLiteral(
               "summary: test %1 %2, %3 %4: %5 ok, %6 failed, %7 skipped; %8 %9 failed, %10 not "
               "started; %11 s\n")
        .arg(t.devices)
        .arg(t.devices == 1 ? QStringLiteral("device") : QStringLiteral("devices"))
        .arg(t.channels)
        .arg(t.channels == 1 ? QStringLiteral("channel") : QStringLiteral("channels"))
        .arg(t.ok)
        .arg(t.failed)
        .arg(t.skipped)
        .arg(t.devicesFailed)
        .arg(t.devicesFailed == 1 ? QStringLiteral("device") : QStringLiteral("devices"))
        .arg(t.notStarted)
        .arg(t.seconds, 0, 'f', 3);
}

ChannelTally RunChannelTests(
    std::vector<DeviceTask> tasks, FleetOptions fleetOptions, const ChannelTestOptions& options,
    const std::function<void(const DeviceResult&, const std::vector<ChannelResult>&)>& print) {
    ChannelTally tally;
    tally.devices = static_cast<int>(tasks.size());
    std::set<uint32_t> addresses;
    // Gathered before the tasks are moved into the fleet further down.
    for (const DeviceTask& t : tasks) addresses.insert(t.ip);
    DialInHub hub(std::move(addresses));
    std::map<QString, std::vector<ChannelResult>> finished;  // by device, until printed
    std::set<DeviceChannels*> live;
    // A failed device is passed straight on; for the others done is held until the channels have
    // reported. The callbacks refer to this function's locals and must not run after it returns.
    fleetOptions.then = [&](const DeviceResult& device,
                            std::function<void(const DeviceResult&)> done) {
        if (!device.ok) {
            done(device);
            return;
        }
        auto* channels = new DeviceChannels(
            device, options, hub,
            [&, device, done](DeviceChannels* self, std::vector<ChannelResult> results) {
                // Taken out of live first so the clock no longer reaches it, and deleted later
                // because this callback is still running out of the object.
                live.erase(self);
                self->deleteLater();
                DeviceResult counted = device;
                const auto bad =
                    std::count_if(results.begin(), results.end(),
                                  [](const ChannelResult& r) { return r.tested() && !r.ok(); });
                // The progress line counts it as failed.
                if (bad > 0) {
                    counted.ok = false;
                    counted.failure = Failure{QStringLiteral("test"), 0, 0,
                                              QStringLiteral("%1 channels failed").arg(bad)};
                }
                // Stored before done is called, because the fleet's result callback looks the
                // channels up by the device's address.
                finished[device.task.address] = std::move(results);
                done(counted);
            });
        live.insert(channels);
        // The report is queued even when all channels are skipped, so the object is not removed
        // again during this call.
        channels->Start();
    };
    // The callback needs the fleet it is itself passed to, so it goes through this pointer, set
    // before Run.
    Fleet* running = nullptr;
    Fleet fleet(std::move(tasks), fleetOptions, [&](const DeviceResult& r) {
        std::vector<ChannelResult> results;
        // No entry means the device failed before its channels were tested; the empty list makes
        // the tally count the device as failed.
        if (const auto it = finished.find(r.task.address); it != finished.end()) {
            results = std::move(it->second);
            finished.erase(it);
        }
        tally.Add(r, results);
        running->HideProgress();
        print(r, results);
    });
    running = &fleet;
    // The channels' time-outs, at most 10 ms late; and Ctrl+C, after which the fleet starts no
    // more devices and the channels under test end now.
    QTimer clock;
    clock.setInterval(10);
    QObject::connect(&clock, &QTimer::timeout, [&] {
        // A copy, so that a change to live cannot break the loop.
        const std::set<DeviceChannels*> now = live;
        for (DeviceChannels* d : now) {
            // Repeated at each tick after an interruption: finished probes ignore it, and channels
            // that were started in the meantime are ended too.
            if (fleet.interrupted())
                d->Interrupt();
            else
                d->CheckDeadlines();
        }
    });
    clock.start();
    fleet.Run();
    tally.notStarted = fleet.notStarted();
    // Either source is enough: a device that failed as interrupted, noted by Add, or the fleet
    // itself.
    tally.interrupted = tally.interrupted || fleet.interrupted();
    tally.seconds = fleet.seconds();
    return tally;
}

}  // namespace ctl
