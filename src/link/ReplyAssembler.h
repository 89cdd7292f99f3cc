#pragma once

// Replies arrive as a TCP byte stream in reads of up to 200 bytes. The assembler joins the
// reads, finds the frames (FA FB, code, length n, n payload bytes, four trailer bytes) and
// resynchronises after garbage: bytes in, whole frames out. Decoding a frame into a record
// needs nothing else either. What a page shows of the replies is built on this (ReplyParser.h).

#include <cstdint>

#include "link/DeviceConfig.h"
#include "link/Notices.h"
#include "link/Protocol.h"

constexpr int RECV_AREA_SIZE = 200;

// One whole reply frame, from its FA, trailer included.
struct ReplyFrame {
    const uint8_t* bytes;
    int32_t size;
    // The pass of its read that found it: a read that does not fit behind the bytes held is
    // taken in pieces, each followed by a pass.
    int pass;

    uint8_t code() const { return bytes[2]; }
    const uint8_t* payload() const { return bytes + 4; }
};

// The frames one read completed, in stream order. Holds copies: the frames stay valid while
// the assembler goes on.
class ReplyFrames {
  public:
    int size() const { return m_count; }
    ReplyFrame operator[](int i) const {
        return {m_bytes + m_entries[i].offset, m_entries[i].size, m_entries[i].pass};
    }
    // How many passes over the bytes held the read ran (0 while fewer than 8 bytes are held).
    int passes() const { return m_passes; }

    class Iterator {
      public:
        Iterator(const ReplyFrames* frames, int i) : m_frames(frames), m_i(i) {}
        ReplyFrame operator*() const { return (*m_frames)[m_i]; }
        Iterator& operator++() {
            ++m_i;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_i != o.m_i; }

      private:
        const ReplyFrames* m_frames;
        int m_i;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, m_count}; }

  private:
    friend class ReplyAssembler;
    // A read adds at most 200 bytes to fewer than 200 held.
    static constexpr int kCapacity = 2 * RECV_AREA_SIZE;
    struct Entry {
        int16_t offset;
        int16_t size;
        int16_t pass;
    };
    void Add(const uint8_t* frame, int32_t size);

    uint8_t m_bytes[kCapacity];
    Entry m_entries[kCapacity / FRAME_OVERHEAD];
    int m_count = 0;
    int m_used = 0;
    int m_passes = 0;
};

class ReplyAssembler {
  public:
    void Reset();
    // Takes `count` bytes (the result of one read) from the start of `recvArea` and returns every
    // frame now complete. A count above 200 is dropped; a negative count (a failed read) takes
    // nothing and runs no pass.
    ReplyFrames Take(const uint8_t* recvArea, int32_t count);

    uint8_t m_Pending[RECV_AREA_SIZE] = {};  // received bytes not yet consumed, oldest first
    int32_t m_nHeld = 0;

  private:
    void AppendAndPass(const uint8_t* bytes, int32_t count, ReplyFrames& frames);
    void RunPass(ReplyFrames& frames);
};

// What one reply does beside the record it fills.
struct ReplyEffect {
    enum Log : uint8_t { LOG_NONE, LOG_REPLY, LOG_REPORT };
    enum Status : uint8_t { STATUS_NONE, STATUS_MAC_SET, STATUS_MAC_NOT_SET, STATUS_DEVICE_FAILED };

    // LOG_REPLY: an entry with the message text; LOG_REPORT: the configuration report.
    Log log = LOG_NONE;
    // The reply's own text (codes 33 to 37 and 119, a channel in 1..8 for 34 to 37) becomes the
    // message text; without it the message text stays what it was.
    bool message = false;
    Status status = STATUS_NONE;
    bool macChanged = false;  // the MAC is the reply's payload
    bool notice = false;
    NoticeKind noticeKind = NOTICE_LOCAL_PORT;
    int channel = 0;  // of the notice
};

// Decodes one frame into `live`: the fields its reply reports.
ReplyEffect ApplyReply(const ReplyFrame& frame, DeviceConfig& live);

// Copies a configuration-block frame (reply 49 or 50, length byte 92 or 72, from its FA) into
// `config`.
void DecodeConfigBlock(const uint8_t* frame, DeviceConfig& config);
