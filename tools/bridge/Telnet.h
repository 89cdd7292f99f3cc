#pragma once

// The Telnet layer of the RFC 2217 endpoint: option negotiation for BINARY, SUPPRESS-GO-AHEAD
// and COM-PORT-OPTION, IAC escaping both ways, and the COM-PORT-OPTION subnegotiations taken
// out of the stream in order with the data around them. No sockets here: bytes in, bytes out.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace bridge {

namespace telnet {
constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t BINARY = 0;
constexpr uint8_t SGA = 3;
constexpr uint8_t COM_PORT = 44;
}  // namespace telnet

// COM-PORT-OPTION commands from the client; the server answers with the code plus 100.
namespace comport {
constexpr uint8_t SIGNATURE = 0;
constexpr uint8_t SET_BAUDRATE = 1;
constexpr uint8_t SET_DATASIZE = 2;
constexpr uint8_t SET_PARITY = 3;
constexpr uint8_t SET_STOPSIZE = 4;
constexpr uint8_t SET_CONTROL = 5;
constexpr uint8_t FLOWCONTROL_SUSPEND = 8;
constexpr uint8_t FLOWCONTROL_RESUME = 9;
constexpr uint8_t SET_LINESTATE_MASK = 10;
constexpr uint8_t SET_MODEMSTATE_MASK = 11;
constexpr uint8_t PURGE_DATA = 12;
constexpr uint8_t SERVER_OFFSET = 100;
}  // namespace comport

// One piece of what the client sent: data bytes, or one COM-PORT-OPTION subnegotiation
// (`command` and its value, unescaped).
struct TelnetPiece {
    bool subnegotiation = false;
    uint8_t command = 0;
    QByteArray bytes;
};

class TelnetServer {
  public:
    // What the server asks for as the connection opens: binary both ways, no go-ahead.
    static QByteArray Greeting();
    // Refuses the port: the server will not do COM-PORT-OPTION for this client.
    static QByteArray Refusal();

    // Decodes the client's bytes, which may stop anywhere (inside an IAC sequence too): data and
    // subnegotiations go to `pieces` in stream order (data joined with data before it), answers
    // to the client's negotiation to `reply`.
    void Decode(const char* bytes, qsizetype n, std::vector<TelnetPiece>& pieces,
                QByteArray& reply);
    // Appends data for the client: IAC doubled, and outside binary mode CR sent as CR NUL.
    void Encode(const char* bytes, qsizetype n, QByteArray& out) const;
    // IAC SB COM-PORT-OPTION (command + 100) value IAC SE, the value escaped.
    static QByteArray ComPortAnswer(uint8_t command, const QByteArray& value);

    bool comPortEnabled() const { return m_theirs[kComPort] || m_ours[kComPort]; }

  private:
    enum class State { Data, Cr, Iac, Verb, Sb, SbIac };
    enum Slot { kBinary, kSga, kComPort, kSlots };
    static int SlotOf(uint8_t option);
    void Negotiate(uint8_t verb, uint8_t option, QByteArray& reply);
    void AppendData(std::vector<TelnetPiece>& pieces, const char* bytes, qsizetype n);

    // Longer subnegotiations are cut here: the longest the server takes is a baud rate.
    static constexpr qsizetype kMaxSubnegotiation = 64;

    State m_state = State::Data;
    uint8_t m_verb = 0;
    QByteArray m_sb;
    // Options in effect, by what the greeting asked for and what the client said since: ours
    // (the server WILL) and theirs (the client WILL). COM-PORT-OPTION is the client's to offer.
    bool m_ours[kSlots] = {true, true, false};
    bool m_theirs[kSlots] = {true, true, false};
    // Asked for by the greeting and not answered yet: the answer is not answered again.
    bool m_pendingOurs[kSlots] = {true, true, false};
    bool m_pendingTheirs[kSlots] = {true, true, false};
};

}  // namespace bridge
