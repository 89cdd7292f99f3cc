/*
 * Received bytes collect in one buffer, and each scan walks it from the front, turning it into
 * whole frames and runs of passed-over bytes. At every position the scan takes a frame, passes
 * over one byte, or stops because what is there so far fits a frame that is still incomplete. What
 * it stops at stays buffered for the next feed, or until the caller abandons it.
 */
#include "emulator/CommandParser.h"

namespace emulator {

int CommandPayloadLength(uint8_t code) {
    switch (code) {
        case CMD_ADDRESSES:
            return 12;
        case CMD_LOCAL_PORT:
            return 3;
        case CMD_REMOTE_PORT:
            return 3;
        case CMD_SERIAL:
            return 2;
        case CMD_REMOTE_IP:
            return 5;
        case CMD_CONFIRM:
            return 1;
        case CMD_QUERY:
            return 1;
        case CMD_QUERY_MAC:
            return 1;
        case CMD_SET_MAC:
            return 6;
        default:
            return -1;
    }
}

std::vector<ParsedInput> CommandParser::Feed(QByteArrayView bytes) {
    m_held.append(bytes);
    return Scan(0);
}

// With FA FB 12 01 05 held, FA is passed over by force; no other FA follows, so all five bytes
// come back as one skipped item and nothing stays held.
std::vector<ParsedInput> CommandParser::AbandonPartial() {
    if (m_held.isEmpty()) return {};
    return Scan(1);
}

std::vector<ParsedInput> CommandParser::Scan(qsizetype skipFirst) {
    std::vector<ParsedInput> items;
    QByteArray skipped;
    const auto byte = [this](qsizetype i) { return static_cast<uint8_t>(m_held[i]); };
    const auto flushSkipped = [&] {
        if (skipped.isEmpty()) return;
        items.push_back({ParsedInput::Skipped, skipped});
        skipped.clear();
    };
    const qsizetype size = m_held.size();
    qsizetype p = 0;
    while (p < size) {
        if (p < skipFirst) {
            skipped.append(m_held[p++]);
            continue;
        }
        // Each check below either needs a byte not yet received (wait) or rejects p.
        if (byte(p) != 0xFA) {
            skipped.append(m_held[p++]);
            continue;
        }
        if (p + 1 >= size) break;
        if (byte(p + 1) != 0xFB) {
            skipped.append(m_held[p++]);
            continue;
        }
        if (p + 2 >= size) break;
        const int length = CommandPayloadLength(byte(p + 2));
        if (length < 0) {
            skipped.append(m_held[p++]);
            continue;
        }
        if (p + 3 >= size) break;
        if (byte(p + 3) != length) {
            skipped.append(m_held[p++]);
            continue;
        }
        // Four header and four trailer bytes surround the payload: one payload byte makes 9 in
        // all, with the trailer at p + 5.
        const qsizetype total = length + 8;
        if (p + total > size) break;
        const qsizetype t = p + 4 + length;
        if (byte(t) != 0x00 || byte(t + 1) != 0x00 || byte(t + 2) != 0xFC || byte(t + 3) != 0xFD) {
            skipped.append(m_held[p++]);
            continue;
        }
        flushSkipped();
        items.push_back({ParsedInput::Frame, m_held.mid(p, total)});
        p += total;
    }
    flushSkipped();
    // After a break, p is the start of the partial frame, so that start moves to index 0, where
    // AbandonPartial expects it.
    m_held.remove(0, p);
    return items;
}

}  // namespace emulator
