#pragma once

// Finds command frames (FA FB, code, payload length n, n payload bytes, 00 00 FC FD) in the byte
// stream from one client. A header whose code is unknown or whose length does not fit the code,
// and a frame whose trailer is wrong, are not frames: the parser passes over their first byte
// and looks for the next FA FB. Since the longest command is 20 bytes, it never holds more than
// 19 bytes between feeds.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

namespace emulator {

enum CommandCode : uint8_t {
    CMD_ADDRESSES = 1,
    CMD_LOCAL_PORT = 2,
    CMD_REMOTE_PORT = 3,
    CMD_SERIAL = 4,
    CMD_REMOTE_IP = 5,
    CMD_CONFIRM = 17,
    CMD_QUERY = 18,
    CMD_QUERY_MAC = 65,
    CMD_SET_MAC = 67,
};

// The payload length of a command, or -1 for a code the device does not know.
int CommandPayloadLength(uint8_t code);

struct ParsedInput {
    enum Kind { Frame, Skipped };
    Kind kind;
    QByteArray bytes;  // the frame, or the run of bytes passed over
};

class CommandParser {
  public:
    static constexpr qsizetype kLongestFrame = 20;

    // Everything the new bytes complete, in stream order; adjacent skipped bytes form one item.
    std::vector<ParsedInput> Feed(QByteArrayView bytes);
    // Whether bytes are held that may still become a frame.
    bool HasPartial() const { return !m_held.isEmpty(); }
    qsizetype HeldBytes() const { return m_held.size(); }
    // Gives up on a partial frame that stopped arriving: passes over its first byte and scans
    // the rest again.
    std::vector<ParsedInput> AbandonPartial();

  private:
    std::vector<ParsedInput> Scan(qsizetype skipFirst);

    QByteArray m_held;
};

}  // namespace emulator
