/*
 * Serves one TCP client at a time and passes bytes between it and the bridge's sink through a
 * Telnet codec. What the client sends is decoded into pieces that go on in stream order, data to
 * the sink and port commands to the control handler; the device's data is encoded and written to
 * the socket. The socket, the peer's name and the codec belong to one connection and are set
 * together when it is accepted. Reading stops when the sink has no room, and ResumeReading must be
 * called to take it up again.
 */
#include "bridge/RfcEndpoint.h"

namespace bridge {

namespace {

QString PeerName(const QTcpSocket& s) {
    return QStringLiteral("%1:%2").arg(s.peerAddress().toString()).arg(s.peerPort());
}

// Most significant byte first, whatever the host's order: 9600 is 0x2580 and becomes 00 00 25 80.
QByteArray Be32(uint32_t v) {
    const char b[] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                      static_cast<char>(v >> 8), static_cast<char>(v)};
    return QByteArray(b, 4);
}

// The reverse of Be32 for up to four bytes: 00 01 C2 00 gives 115200. An empty value gives 0.
uint32_t GetValue(const QByteArray& value) {
    uint32_t v = 0;
    for (char c : value) v = v << 8 | static_cast<uint8_t>(c);
    return v;
}

// What RFC 2217 says of the settings byte's fields.
QByteArray FieldValue(uint8_t command, uint8_t settings) {
    // The answer is built from the settings byte passed in, not from the value the client asked
    // for, so the two can differ.
    const SerialSettings s = DecodeSerialSettings(settings);
    switch (command) {
        case comport::SET_BAUDRATE:
            // The field is unsigned, so a negative rate goes out as 0.
            return Be32(s.baud < 0 ? 0 : static_cast<uint32_t>(s.baud));
        case comport::SET_DATASIZE:
            return QByteArray(1, static_cast<char>(s.dataFlag ? 8 : 7));
        case comport::SET_PARITY:
            // The parity codes 0 to 2 go out as 1 to 3; a larger code is reported as 1.
            return QByteArray(1, static_cast<char>(s.parity <= 2 ? s.parity + 1 : 1));
        default:
            return QByteArray(1, static_cast<char>(s.stopFlag ? 2 : 1));
    }
}

}  // namespace

RfcEndpoint::RfcEndpoint(QHostAddress address, uint16_t port, bool takeover, QString signature,
                         BridgeSink& sink, QObject* parent)
    : Endpoint(parent),
      m_address(address),
      m_port(port),
      m_takeover(takeover),
      m_signature(std::move(signature)),
      m_sink(sink) {
    connect(&m_server, &QTcpServer::newConnection, this, &RfcEndpoint::OnNewConnection);
}

RfcEndpoint::~RfcEndpoint() {
    Close();
}

bool RfcEndpoint::Open(QString* error) {
    if (m_server.listen(m_address, m_port)) return true;
    *error = QStringLiteral("cannot listen on %1:%2: %3")
                 .arg(m_address.toString())
                 .arg(m_port)
                 .arg(m_server.errorString());
    return false;
}

void RfcEndpoint::Close() {
    m_server.close();
    if (m_client) {
        // abort() emits disconnected, which would run Drop in the middle of this; cutting the
        // connections first prevents it. Deleting the socket clears the QPointer, so a second
        // Close, as from the destructor, finds no client.
        m_client->disconnect(this);
        m_client->abort();
        delete m_client;
    }
}

qsizetype RfcEndpoint::Room() const {
    if (!m_client) return 0;
    // Negotiation replies and command answers are written without asking for room, so the backlog
    // can exceed the bound; the result is then held at 0.
    return std::max<qsizetype>(0, kBufferBound - m_client->bytesToWrite());
}

void RfcEndpoint::ToProgram(const char* bytes, qsizetype n) {
    if (!m_client) return;
    QByteArray out;
    // The 16 bytes are slack for a few doubled IACs; data with more of them makes the array grow.
    out.reserve(n + 16);
    m_telnet->Encode(bytes, n, out);
    m_client->write(out);
    m_client->flush();
}

void RfcEndpoint::Drop(const QString& why) {
    if (!m_client) return;
    m_sink.Say(QStringLiteral("client %1 %2").arg(m_peer, why));
    // The signals are cut before the socket is closed, or its disconnected signal would come back
    // here. Deletion is deferred because Drop can run inside one of the socket's own signals.
    m_client->disconnect(this);
    m_client->disconnectFromHost();
    m_client->deleteLater();
    m_client = nullptr;
    m_telnet.reset();
}

void RfcEndpoint::OnNewConnection() {
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        if (m_client && !m_takeover) {
            // Refused at the Telnet level, with a line for a person at a terminal.
            s->write(TelnetServer::Refusal());
            s->write(QStringLiteral("quillet-bridge: %1 is in use by %2\r\n")
                         .arg(m_signature, m_peer)
                         .toUtf8());
            m_sink.Say(QStringLiteral("client %1 refused: in use by %2").arg(PeerName(*s), m_peer));
            // Connected before the disconnect is asked for, since the signal may come at once.
            // disconnectFromHost lets the lines queued above go out first, and the socket then
            // deletes itself.
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromHost();
            continue;
        }
        // Drop names the old client by m_peer, so it has to run before m_peer is overwritten.
        if (m_client) Drop(QStringLiteral("taken over by %1").arg(PeerName(*s)));
        m_client = s;
        m_peer = PeerName(*s);
        // A new codec for each client: agreed options and a half-read sequence must not pass from
        // one connection to the next.
        m_telnet = std::make_unique<TelnetServer>();
        s->setParent(this);
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // When this buffer is full Qt stops reading the socket, and TCP then holds the client
        // back.
        s->setReadBufferSize(kBufferBound);
        connect(s, &QTcpSocket::readyRead, this, &RfcEndpoint::OnReadyRead);
        connect(s, &QTcpSocket::bytesWritten, this, [this] { m_sink.EndpointDrained(); });
        connect(s, &QTcpSocket::disconnected, this,
                [this] { Drop(QStringLiteral("disconnected")); });
        m_dtr = 8;
        m_rts = 11;
        m_break = 6;
        s->write(TelnetServer::Greeting());
        m_sink.Say(QStringLiteral("client %1 connected").arg(m_peer));
        // Room() was 0 without a client, so the sink is told that it can send now.
        m_sink.EndpointDrained();
    }
}

void RfcEndpoint::OnReadyRead() {
    char buf[16384];
    while (m_client) {
        // Decoding never yields more data bytes than it reads, so reading no more than UpRoom()
        // keeps the data within the sink's room. What stays in the socket raises no new readyRead
        // by itself; ResumeReading fetches it.
        const qsizetype room = std::min<qsizetype>(m_sink.UpRoom(), sizeof buf);
        if (room <= 0) return;
        const qint64 n = m_client->read(buf, room);
        if (n <= 0) return;
        std::vector<TelnetPiece> pieces;
        QByteArray reply;
        m_telnet->Decode(buf, n, pieces, reply);
        if (!reply.isEmpty()) m_client->write(reply);
        for (const TelnetPiece& piece : pieces) {
            if (!piece.subnegotiation)
                m_sink.FromProgram(piece.bytes);
            else
                Control(piece);
            // The calls above can end with the client dropped; the remaining pieces are then
            // discarded with it.
            if (!m_client) return;
        }
        if (m_client) m_client->flush();
    }
}

void RfcEndpoint::Answer(uint8_t command, const QByteArray& value) {
    if (!m_client) return;
    m_client->write(TelnetServer::ComPortAnswer(command, value));
    m_client->flush();
}

void RfcEndpoint::Control(const TelnetPiece& piece) {
    using Field = SettingsRequest::Field;
    const uint8_t cmd = piece.command;
    switch (cmd) {
        case comport::SET_BAUDRATE:
        case comport::SET_DATASIZE:
        case comport::SET_PARITY:
        case comport::SET_STOPSIZE: {
            static const Field fields[] = {Field::Baud, Field::DataBits, Field::Parity,
                                           Field::StopBits};
            SettingsRequest r;
            // The commands 1 to 4 index the table from 0, so its order must follow their codes:
            // SET_PARITY is 3 and picks fields[2].
            r.field = fields[cmd - 1];
            r.value = GetValue(piece.bytes.left(cmd == comport::SET_BAUDRATE ? 4 : 1));
            // The answer goes to the client that asked, if it is still the one connected.
            QPointer<QTcpSocket> asker = m_client;
            // The sink may call this after the client has gone. The QPointer is null once the
            // socket is deleted, and the comparison keeps the answer from a successor.
            r.answer = [this, asker, cmd](uint8_t deviceByte) {
                if (asker && asker == m_client) Answer(cmd, FieldValue(cmd, deviceByte));
            };
            m_sink.SettingsFromProgram(std::move(r));
            return;
        }
        case comport::SIGNATURE:
            Answer(cmd, m_signature.toUtf8());
            return;
        case comport::SET_CONTROL: {
            const uint8_t v = piece.bytes.isEmpty() ? 0 : static_cast<uint8_t>(piece.bytes[0]);
            // A value that sets a state is stored and echoed, and one that asks for it gets the
            // stored state: 9 sets m_dtr and answers 9, and a later 7 answers 9 too. An empty
            // value counts as 0 and answers 1; values above 16 are echoed.
            uint8_t answer = v;
            if (v == 0 || (v >= 1 && v <= 3))
                answer = 1;  // flow control: there is none
            else if (v == 4)
                answer = m_break;
            else if (v == 5 || v == 6)
                m_break = v;
            else if (v == 7)
                answer = m_dtr;
            else if (v == 8 || v == 9)
                m_dtr = v;
            else if (v == 10)
                answer = m_rts;
            else if (v == 11 || v == 12)
                m_rts = v;
            else if (v >= 13 && v <= 16)
                answer = 14;  // inbound flow control: none either
            Answer(cmd, QByteArray(1, static_cast<char>(answer)));
            return;
        }
        case comport::SET_LINESTATE_MASK:
        case comport::SET_MODEMSTATE_MASK:
        case comport::PURGE_DATA:
            Answer(cmd, piece.bytes.left(1));
            return;
        default:  // flow-control suspend and resume take no answer; the rest is the server's
            return;
    }
}

}  // namespace bridge
