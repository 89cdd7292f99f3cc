// Any bytes in any chunking into the emulator's command parser, as a client's stream reaches it,
// and every frame it finds answered by the emulated device. The input: one byte of device
// behaviour (bit 0 short block, bit 1 failing changes, bit 2 refused MAC, bit 3 a store that
// cannot be kept), then a sequence of steps: a byte of 0xF0 or more stands for a frame that
// stopped arriving (the partial frame is given up), any other byte b is followed by a read of
// b bytes (as far as the input goes).
//
// Checked: every byte fed comes out once, in order, as a frame or as skipped, except those held;
// the parser holds less than one frame, and only from a header that may still begin one; a
// frame is well formed; no skipped byte starts a complete frame; every answer is a well-formed
// reply of the code and length that command is answered with, and a change is echoed as sent.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emulator/CommandParser.h"
#include "emulator/DeviceCore.h"
#include "emulator/FrameText.h"
#include "emulator/Replies.h"

namespace {

using emulator::CommandParser;
using emulator::ParsedInput;

void Check(bool ok) {
    if (!ok) std::abort();
}

uint8_t At(QByteArrayView b, qsizetype i) {
    return static_cast<uint8_t>(b[i]);
}

// Whether the header at `at`, as far as it goes, is that of a command frame. The parser waits
// for the whole frame before it looks at the trailer.
bool IsHeaderPrefix(QByteArrayView b, qsizetype at) {
    const qsizetype have = b.size() - at;
    if (have <= 0 || At(b, at) != 0xFA) return false;
    if (have > 1 && At(b, at + 1) != 0xFB) return false;
    if (have < 3) return true;
    const int n = emulator::CommandPayloadLength(At(b, at + 2));
    return n >= 0 && (have < 4 || At(b, at + 3) == n);
}

// Whether a whole command frame starts at `at`.
bool IsFrameAt(QByteArrayView b, qsizetype at) {
    if (b.size() - at < 8 || !IsHeaderPrefix(b, at)) return false;
    const qsizetype n = At(b, at + 3);
    if (b.size() - at < n + 8) return false;
    const qsizetype t = at + 4 + n;
    return At(b, t) == 0x00 && At(b, t + 1) == 0x00 && At(b, t + 2) == 0xFC && At(b, t + 3) == 0xFD;
}

bool IsFrame(QByteArrayView f) {
    return IsFrameAt(f, 0) && f.size() == At(f, 3) + 8;
}

// The reply codes each command may be answered with, and the payload length of each code.
bool ReplyFits(uint8_t command, QByteArrayView reply, bool shortBlock) {
    if (reply.size() < 8 || At(reply, 0) != 0xFA || At(reply, 1) != 0xFB) return false;
    const uint8_t code = At(reply, 2);
    const qsizetype n = At(reply, 3);
    if (reply.size() != n + 8) return false;
    if (At(reply, n + 4) != 0x00 || At(reply, n + 5) != 0x00 || At(reply, n + 6) != 0xFC ||
        At(reply, n + 7) != 0xFD)
        return false;
    const int block = shortBlock ? emulator::SHORT_BLOCK_PAYLOAD : emulator::FULL_BLOCK_PAYLOAD;
    if (code == emulator::REPLY_FAILURE)
        return n == 0 && command != emulator::CMD_QUERY && command != emulator::CMD_QUERY_MAC &&
               command != emulator::CMD_SET_MAC;
    switch (command) {
        case emulator::CMD_ADDRESSES:
            return code == emulator::REPLY_ADDRESSES && n == 12;
        case emulator::CMD_LOCAL_PORT:
            return code == emulator::REPLY_LOCAL_PORT && n == 3;
        case emulator::CMD_REMOTE_PORT:
            return code == emulator::REPLY_REMOTE_PORT && n == 3;
        case emulator::CMD_SERIAL:
            return code == emulator::REPLY_SERIAL && n == 2;
        case emulator::CMD_REMOTE_IP:
            return code == emulator::REPLY_REMOTE_IP && n == 5;
        case emulator::CMD_CONFIRM:
            return code == emulator::REPLY_CONFIRMED && n == block;
        case emulator::CMD_QUERY:
            return code == emulator::REPLY_CONFIG && n == block;
        case emulator::CMD_QUERY_MAC:
            return code == emulator::REPLY_MAC && n == 6;
        case emulator::CMD_SET_MAC:
            return code == emulator::REPLY_MAC_SET && n == 1 &&
                   (At(reply, 4) == emulator::MAC_SET_OK || At(reply, 4) == emulator::MAC_SET_FAIL);
        default:
            return false;
    }
}

class Harness {
  public:
    explicit Harness(uint8_t behaviour)
        : m_shortBlock(behaviour & 1),
          m_failChanges(behaviour & 2),
          m_core(EmulatorState::Factory(), {m_shortBlock, m_failChanges, (behaviour & 4) != 0},
                 [keep = (behaviour & 8) == 0](const EmulatorState&) { return keep; }) {}

    void Feed(QByteArrayView bytes) {
        m_fed.append(bytes);
        Take(m_parser.Feed(bytes));
    }

    void Abandon() {
        const bool had = m_parser.HasPartial();
        const qsizetype held = m_parser.HeldBytes();
        Take(m_parser.AbandonPartial());
        // Giving up always lets go of at least the first held byte.
        if (had) Check(m_parser.HeldBytes() < held);
    }

    // The stream has ended: everything held is given up in turn.
    void Finish() {
        while (m_parser.HasPartial()) Abandon();
        Check(m_given == m_fed.size());
    }

  private:
    void Take(const std::vector<ParsedInput>& items) {
        bool lastSkipped = false;
        for (const ParsedInput& item : items) {
            const qsizetype start = m_given;
            Check(!item.bytes.isEmpty() && item.bytes.size() <= m_fed.size() - start);
            Check(QByteArrayView(m_fed).sliced(start, item.bytes.size()) == item.bytes);
            m_given += item.bytes.size();
            if (item.kind == ParsedInput::Frame) {
                Check(IsFrame(item.bytes));
                Answer(item.bytes);
                lastSkipped = false;
            } else {
                Check(item.kind == ParsedInput::Skipped && !lastSkipped);
                for (qsizetype i = start; i < m_given; ++i) Check(!IsFrameAt(m_fed, i));
                lastSkipped = true;
            }
        }
        const qsizetype held = m_parser.HeldBytes();
        Check(held >= 0 && held < CommandParser::kLongestFrame);
        Check(m_parser.HasPartial() == (held > 0));
        Check(m_given + held == m_fed.size());
        if (held > 0) Check(IsHeaderPrefix(m_fed, m_given));
    }

    void Answer(const QByteArray& frame) {
        Check(!emulator::DescribeCommand(frame).isEmpty());
        const uint8_t command = At(frame, 2);
        const std::vector<QByteArray> replies = m_core.Answer(frame);
        Check(!replies.empty() && replies.size() <= 2);
        for (const QByteArray& reply : replies) {
            Check(ReplyFits(command, reply, m_shortBlock));
            Check(!emulator::DescribeReply(reply).isEmpty());
        }
        if (command > emulator::CMD_REMOTE_IP) {
            Check(replies.size() == 1);
            return;
        }
        // A change is echoed as it was kept, or refused for a channel the device does not have.
        const uint8_t channel = At(frame, 4);
        if (command != emulator::CMD_ADDRESSES && (channel < 1 || channel > EMULATOR_CHANNELS)) {
            Check(replies.size() == 1 && replies[0] == kFailure);
            return;
        }
        QByteArray echo = frame;
        echo[2] = static_cast<char>(command + 32);
        Check(replies[0] == echo);
        Check(replies.size() == (m_failChanges ? 2u : 1u));
        if (m_failChanges) Check(replies[1] == kFailure);
    }

    inline static const QByteArray kFailure = QByteArray::fromHex("FAFBE2000000FCFD");

    bool m_shortBlock;
    bool m_failChanges;
    emulator::DeviceCore m_core;
    CommandParser m_parser;
    QByteArray m_fed;       // every byte given to the parser
    qsizetype m_given = 0;  // bytes it has given back, frames and skipped alike
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Harness harness(data[0]);
    size_t at = 1;
    while (at < size) {
        const uint8_t step = data[at++];
        if (step >= 0xF0) {
            harness.Abandon();
            continue;
        }
        const size_t take = std::min<size_t>(step, size - at);
        harness.Feed(
            QByteArrayView(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(take)));
        at += take;
    }
    harness.Finish();
    return 0;
}
