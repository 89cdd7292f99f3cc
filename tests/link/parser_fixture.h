#pragma once

// The parser's surroundings as the page has them: live and history records, the history flag,
// the message text, a recording output and a 200-byte receive area that each read lands in.

#include <QString>
#include <cstring>
#include <vector>

#include "link/ReplyParser.h"
#include "recording_output.h"
#include "support/hex.h"

using Bytes = std::vector<uint8_t>;
using quillet::test::BytesFromHex;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct ParserHarness {
    DeviceConfig live;
    DeviceConfig history;
    uint8_t historyView = 0;
    QString message;
    RecordingOutput out;
    ReplyAssembler assembler;
    ReplyContext ctx{live, history, historyView, message, out};
    uint8_t recvArea[RECV_AREA_SIZE] = {};

    // One read of `bytes` (at most 200).
    void Read(const uint8_t* bytes, size_t size) {
        std::memset(recvArea, 0xCD, sizeof recvArea);
        std::memcpy(recvArea, bytes, size);
        ParseReplies(assembler, recvArea, static_cast<int32_t>(size), ctx);
    }
    void Read(const Bytes& bytes) { Read(bytes.data(), bytes.size()); }

    // The stream in reads of the given sizes, the rest in one last read.
    void ReadInChunks(const Bytes& stream, const std::vector<size_t>& sizes) {
        size_t at = 0;
        for (size_t n : sizes) {
            Read(stream.data() + at, n);
            at += n;
        }
        if (at < stream.size()) Read(stream.data() + at, stream.size() - at);
    }

    Bytes Held() const {
        return Bytes(assembler.m_Pending, assembler.m_Pending + assembler.m_nHeld);
    }
};
