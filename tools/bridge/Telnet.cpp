/*
 * Turns a client's Telnet stream into data and port commands with a state machine, and escapes
 * what is sent back. The state, the pending verb and the collected subnegotiation are members, so
 * a sequence cut off at the end of one Decode call goes on in the next. Negotiation updates the
 * option tables, and their binary entries decide how Decode and Encode treat CR. One object
 * therefore serves one connection and must be given its bytes in the order they arrived.
 */
#include "bridge/Telnet.h"

#include <cstring>

namespace bridge {

using namespace telnet;

namespace {

void AppendEscaped(QByteArray& out, const char* bytes, qsizetype n) {
    while (n > 0) {
        const auto* iac = static_cast<const char*>(std::memchr(bytes, IAC, n));
        // The run includes the IAC itself, and the second one is added after it: 41 FF 42 is
        // copied as 41 FF, then FF, then 42.
        const qsizetype run = iac ? iac - bytes + 1 : n;
        out.append(bytes, run);
        if (iac) out.append(static_cast<char>(IAC));
        bytes += run;
        n -= run;
    }
}

QByteArray Command(uint8_t verb, uint8_t option) {
    const char bytes[] = {static_cast<char>(IAC), static_cast<char>(verb),
                          static_cast<char>(option)};
    // The length is given because BINARY is 0, and a constructor that looks for a terminator would
    // stop there.
    return QByteArray(bytes, 3);
}

}  // namespace

QByteArray TelnetServer::Greeting() {
    // These four requests match the entries that start as true in the option and pending tables; a
    // change here needs the same change there.
    return Command(WILL, BINARY) + Command(DO, BINARY) + Command(WILL, SGA) + Command(DO, SGA);
}

QByteArray TelnetServer::Refusal() {
    return Command(DONT, COM_PORT) + Command(WONT, COM_PORT);
}

QByteArray TelnetServer::ComPortAnswer(uint8_t command, const QByteArray& value) {
    QByteArray out;
    out.append(static_cast<char>(IAC));
    out.append(static_cast<char>(SB));
    out.append(static_cast<char>(COM_PORT));
    out.append(static_cast<char>(command + comport::SERVER_OFFSET));
    // Only the value is escaped. The command codes in use plus 100 stay at 112 or below, so that
    // byte cannot be an IAC.
    AppendEscaped(out, value.constData(), value.size());
    out.append(static_cast<char>(IAC));
    out.append(static_cast<char>(SE));
    return out;
}

int TelnetServer::SlotOf(uint8_t option) {
    switch (option) {
        case BINARY:
            return kBinary;
        case SGA:
            return kSga;
        case COM_PORT:
            return kComPort;
        default:
            return -1;
    }
}

void TelnetServer::Negotiate(uint8_t verb, uint8_t option, QByteArray& reply) {
    // For example, the greeting sent DO BINARY, so the client's WILL BINARY only clears the
    // pending flag, and a repeated one finds the option on and gets no reply. WILL COM_PORT was
    // not asked for: it turns the option on and is answered with DO.
    const int slot = SlotOf(option);
    // Only a change of state is answered, so that two sides never loop; an answer to what
    // the greeting asked for changes nothing or turns the option off without a word.
    switch (verb) {
        case WILL:
            if (slot < 0) {
                reply += Command(DONT, option);
            } else if (m_pendingTheirs[slot]) {
                m_pendingTheirs[slot] = false;
            } else if (!m_theirs[slot]) {
                m_theirs[slot] = true;
                reply += Command(DO, option);
            }
            return;
        case WONT:
            // An unsupported option is already off, so its refusal needs neither a reply nor a
            // record.
            if (slot < 0) return;
            if (m_pendingTheirs[slot]) {
                m_pendingTheirs[slot] = false;
                // The option was taken as on when the greeting went out. For BINARY this makes
                // Decode treat CR specially from the next byte on.
                m_theirs[slot] = false;
            } else if (m_theirs[slot]) {
                m_theirs[slot] = false;
                reply += Command(DONT, option);
            }
            return;
        case DO:
            if (slot < 0) {
                reply += Command(WONT, option);
            } else if (m_pendingOurs[slot]) {
                m_pendingOurs[slot] = false;
            } else if (!m_ours[slot]) {
                m_ours[slot] = true;
                reply += Command(WILL, option);
            }
            return;
        case DONT:
            if (slot < 0) return;
            if (m_pendingOurs[slot]) {
                m_pendingOurs[slot] = false;
                // For BINARY this makes Encode add a NUL after each CR from now on.
                m_ours[slot] = false;
            } else if (m_ours[slot]) {
                m_ours[slot] = false;
                reply += Command(WONT, option);
            }
            return;
        default:
            return;
    }
}

void TelnetServer::AppendData(std::vector<TelnetPiece>& pieces, const char* bytes, qsizetype n) {
    if (n <= 0) return;
    // Data after a subnegotiation starts a new piece, which keeps a settings command in its place
    // between the bytes around it.
    if (pieces.empty() || pieces.back().subnegotiation) pieces.push_back({});
    pieces.back().bytes.append(bytes, n);
}

void TelnetServer::Decode(const char* bytes, qsizetype n, std::vector<TelnetPiece>& pieces,
                          QByteArray& reply) {
    const char* const end = bytes + n;
    const char* p = bytes;
    while (p < end) {
        const auto c = static_cast<uint8_t>(*p);
        switch (m_state) {
            case State::Data: {
                // Runs of plain data are copied whole: IAC, and CR outside binary mode, stop them.
                const char* q = p;
                // Read again for each run, since a negotiation earlier in the same buffer may have
                // changed it.
                const bool binary = m_theirs[kBinary];
                while (q < end && static_cast<uint8_t>(*q) != IAC && (binary || *q != '\r')) ++q;
                AppendData(pieces, p, q - p);
                if (q == end) return;
                if (static_cast<uint8_t>(*q) == IAC) {
                    m_state = State::Iac;
                } else {
                    // The CR is passed on at once instead of waiting for the next byte, which may
                    // come much later; only a NUL after it remains to be removed.
                    AppendData(pieces, q, 1);
                    m_state = State::Cr;
                }
                p = q + 1;
                continue;
            }
            case State::Cr:
                // CR NUL is a lone CR; CR LF stays as it is.
                m_state = State::Data;
                if (c == 0) {
                    ++p;
                    continue;
                }
                // p stays where it is, so the byte is examined again as data: it may be an IAC or
                // another CR.
                continue;
            case State::Iac:
                if (c == IAC) {
                    AppendData(pieces, p, 1);
                    m_state = State::Data;
                } else if (c >= WILL) {
                    // The four verbs are 251 to 254, as 255 was handled above. The option byte
                    // follows, perhaps in a later call.
                    m_verb = c;
                    m_state = State::Verb;
                } else if (c == SB) {
                    m_sb.clear();
                    m_state = State::Sb;
                } else {
                    m_state = State::Data;  // NOP, GA, AYT and the like carry nothing here
                }
                break;
            case State::Verb:
                Negotiate(m_verb, c, reply);
                m_state = State::Data;
                break;
            case State::Sb:
                if (c == IAC) {
                    // Past the limit bytes are dropped but the state stays, so the rest of a long
                    // subnegotiation does not turn into data.
                    m_state = State::SbIac;
                } else if (m_sb.size() < kMaxSubnegotiation) {
                    m_sb.append(static_cast<char>(c));
                }
                break;
            case State::SbIac:
                if (c == IAC) {
                    if (m_sb.size() < kMaxSubnegotiation) m_sb.append(static_cast<char>(c));
                    m_state = State::Sb;
                    break;
                }
                m_state = State::Data;
                // Any byte but a second IAC ends the subnegotiation, but only SE yields a piece.
                // The option and command bytes must be there: 2C 01 00 00 25 80 gives command 1
                // with a value of four bytes.
                if (c == SE && m_sb.size() >= 2 && static_cast<uint8_t>(m_sb[0]) == COM_PORT) {
                    pieces.push_back({true, static_cast<uint8_t>(m_sb[1]), m_sb.mid(2)});
                }
                m_sb.clear();
                break;
        }
        ++p;
    }
}

void TelnetServer::Encode(const char* bytes, qsizetype n, QByteArray& out) const {
    // Binary counts as on until the client refuses it. Outside it each CR gets a NUL, even before
    // LF: 0D 0A goes out as 0D 00 0A.
    if (m_ours[kBinary]) {
        AppendEscaped(out, bytes, n);
        return;
    }
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        out.append(static_cast<char>(c));
        if (c == IAC) out.append(static_cast<char>(IAC));
        if (c == '\r') out.append('\0');
    }
}

}  // namespace bridge
