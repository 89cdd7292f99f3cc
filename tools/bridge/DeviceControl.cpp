/*
 * Runs one request at a time over a TCP connection to a device, with m_step naming the reply being
 * waited for. Start() connects, and the connected signal sends the configuration query; its reply
 * makes the object ready and goes out as configured(). SetSerial() then passes through Set, where
 * the device must echo channel and byte, and Check, where a configuration block ends the change
 * through FinishSet(). Bytes from the socket go through the assembler to Handle(), which judges a
 * frame by m_step. A time-out, a socket error or a configuration without the channel ends in
 * Lose().
 */
#include "bridge/DeviceControl.h"

#include "link/CommandFrame.h"

namespace bridge {

namespace {

constexpr int kReplyTimeoutMs = 3000;

// The result is a deep copy, since buf lives only until the return.
QByteArray Frame(int code, unsigned channelIndex, const CommandValues& values) {
    uint8_t buf[CMD_BUF_SIZE];
    int32_t len = 0;
    EncodeCommand(code, channelIndex, values, buf, len);
    return QByteArray(reinterpret_cast<const char*>(buf), len);
}

// Splits the settings byte into the command's fields: bits 0-3 baud code, 4 stop, 5 data, 6-7
// parity, the layout Apply() builds. 0xA8 gives baud code 8, stop 0, data 1, parity 2. The channel
// counts from 1, the arrays from 0.
QByteArray SerialFrame(int channel, uint8_t settings) {
    CommandValues values;
    const unsigned i = channel - 1;
    values.baudCode[i] = settings & 0x0F;
    values.stopSel[i] = (settings >> 4) & 1;
    values.dataSel[i] = (settings >> 5) & 1;
    values.paritySel[i] = settings >> 6;
    return Frame(CMD_SET_SERIAL, i, values);
}

}  // namespace

DeviceControl::DeviceControl(QHostAddress device, int channel, bool store, QObject* parent)
    : QObject(parent), m_device(device), m_channel(channel), m_store(store), m_socket(this) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this,
            [this] { Lose(QStringLiteral("no reply within 3 s")); });
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        Send(Step::Query, Frame(CMD_QUERY_CONFIG, 0, {}));
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &DeviceControl::OnReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        Lose(e == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("the device closed "
                                                                          "the connection")
                                                         : m_socket.errorString());
    });
}

DeviceControl::~DeviceControl() {
    // The socket's signals are cut first: abort() can emit some, and their handlers would run
    // Lose() on an object being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

void DeviceControl::Start() {
    Stop();
    // Connecting counts against the same time-out as a reply.
    m_timeout.start(kReplyTimeoutMs);
    // Set before the connection exists, so that Lose() does not take a refused connection for an
    // idle object and drop the error in silence.
    m_step = Step::Query;
    m_socket.connectToHost(m_device, DEVICE_PORT);
}

void DeviceControl::Stop() {
    m_timeout.stop();
    m_socket.abort();
    m_assembler.Reset();
    m_ready = false;
    m_step = Step::None;
    // A pending change is forgotten without a call to its callback; Lose() takes the callback out
    // first for this reason.
    m_done = nullptr;
}

void DeviceControl::SetSerial(uint8_t settings, SetDone done) {
    if (!m_ready || m_step != Step::None) {
        done(std::nullopt, QStringLiteral("the device is not connected"));
        return;
    }
    m_done = std::move(done);
    m_sent = settings;
    Send(Step::Set, SerialFrame(m_channel, settings));
}

void DeviceControl::Send(Step step, const QByteArray& frame) {
    m_step = step;
    m_timeout.start(kReplyTimeoutMs);
    m_socket.write(frame);
    m_socket.flush();
}

void DeviceControl::OnReadyRead() {
    uint8_t area[RECV_AREA_SIZE];
    for (;;) {
        const qint64 n = m_socket.read(reinterpret_cast<char*>(area), RECV_AREA_SIZE);
        if (n <= 0) return;
        // Handling a frame may stop the connection, and a new connection resets the assembler.
        std::vector<QByteArray> frames;
        for (const ReplyFrame f : m_assembler.Take(area, static_cast<int32_t>(n)))
            frames.emplace_back(reinterpret_cast<const char*>(f.bytes), f.size);
        for (const QByteArray& frame : frames) {
            // The batch may hold more frames of a connection that the previous frame's handler has
            // just stopped; those are dropped.
            if (m_socket.state() != QAbstractSocket::ConnectedState) return;
            Handle(frame);
        }
    }
}

void DeviceControl::Handle(const QByteArray& frame) {
    // Byte 2 of a frame is the reply code; byte 3 is the length that tells a full configuration
    // block from a short one.
    const auto code = static_cast<uint8_t>(frame[2]);
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
    const int i = m_channel - 1;
    if (code == REPLY_FAILURE) {
        // Only a change can fail; a notice at any other time is not ours to act on.
        if (m_step == Step::Set || m_step == Step::Check)
            FinishSet(std::nullopt, QStringLiteral("the device reported a failure (226)"));
        return;
    }
    const bool block = code == REPLY_CONFIRM || code == REPLY_CONFIG;
    switch (m_step) {
        case Step::Query: {
            if (code != REPLY_CONFIG) return;
            m_timeout.stop();
            m_step = Step::None;
            const bool full = static_cast<uint8_t>(frame[3]) == CONFIG_BLOCK_FULL_LENGTH;
            if (!full && m_channel > 3) {
                Lose(QStringLiteral("the device reports channels 1 to 3 only"));
                return;
            }
            DeviceConfig config;
            DecodeConfigBlock(bytes, config);
            ChannelInfo info;
            info.workMode = config.workMode[i];
            info.localPort = static_cast<uint16_t>(config.localPort[i]);
            info.remotePort = static_cast<uint16_t>(config.remotePort[i]);
            if (full) info.serial = bytes[48 + i];
            m_ready = true;
            emit configured(info);
            return;
        }
        case Step::Set:
            if (code != REPLY_SERIAL) return;
            if (bytes[4] != m_channel || bytes[5] != m_sent) {
                FinishSet(std::nullopt,
                          QStringLiteral("the device answered channel %1 settings 0x%2")
                              .arg(bytes[4])
                              .arg(bytes[5], 2, 16, QLatin1Char('0')));
                return;
            }
            // A failure notice follows the change's reply: the next reply tells.
            Send(Step::Check, Frame(m_store ? CMD_CONFIRM_CONFIG : CMD_QUERY_CONFIG, 0, {}));
            return;
        case Step::Check:
            if (!block) return;
            // A full block holds the settings bytes from offset 48, so channel 1 is bytes[48] and
            // channel 8 is bytes[55]. A short block has none, and the byte sent, already echoed in
            // the Set step, is reported instead.
            FinishSet(
                static_cast<uint8_t>(frame[3]) == CONFIG_BLOCK_FULL_LENGTH ? bytes[48 + i] : m_sent,
                QString());
            return;
        case Step::None:
            return;
    }
}

// The step and m_done are cleared before the call, so the callback may start the next SetSerial()
// at once.
void DeviceControl::FinishSet(std::optional<uint8_t> deviceByte, const QString& why) {
    m_timeout.stop();
    m_step = Step::None;
    SetDone done = std::move(m_done);
    m_done = nullptr;
    if (done) done(deviceByte, why);
}

void DeviceControl::Lose(const QString& reason) {
    if (m_step == Step::None && !m_ready && m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    SetDone done = std::move(m_done);
    Stop();
    if (done) done(std::nullopt, reason);
    emit lost(reason);
}

}  // namespace bridge
