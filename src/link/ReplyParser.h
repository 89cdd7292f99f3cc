#pragma once

// Reply frames from the device arrive as a TCP byte stream in reads of up to 200 bytes. The
// assembler joins the reads, finds frames (FA FB, code, length n, n payload bytes, four trailer
// bytes), resynchronises after garbage and decodes each reply into the live record, log
// entries, status texts and notices.

#include <QString>
#include <cstdint>

#include "link/DeviceConfig.h"
#include "link/LinkOutput.h"

constexpr int RECV_AREA_SIZE = 200;

// What a pass of the parser reads and writes.
struct ReplyContext {
    DeviceConfig& live;           // filled by the replies
    const DeviceConfig& history;  // shown by the report while historyView is 1
    const uint8_t& historyView;   // 0 or 1
    QString& message;             // body of the next reply log entry
    LinkOutput& out;
};

// The texts one read leaves to be shown, kept undecoded until the read is done: each output
// shows only the last thing a read gives it, so only that is formatted.
struct ReadOutcome {
    // A reply whose text is a message (header and payload, 16 bytes at most), or none.
    struct Message {
        bool set = false;
        uint8_t frame[16] = {};
    };
    enum Log : uint8_t { LOG_NONE, LOG_REPLY, LOG_REPORT };
    enum Status : uint8_t { STATUS_NONE, STATUS_MAC_SET, STATUS_MAC_NOT_SET, STATUS_DEVICE_FAILED };

    bool passRan = false;  // a pass emptied the message text
    Message message;       // what the message text holds after the last pass
    Log log = LOG_NONE;
    Message logBody;             // LOG_REPLY: the message the entry shows
    bool reportHistory = false;  // LOG_REPORT: the history header
    DeviceConfig report;         // LOG_REPORT: the record as it was reported
    Status status = STATUS_NONE;
    bool macChanged = false;
    uint8_t mac[6] = {};
};

class ReplyAssembler {
  public:
    void Reset();
    // Takes `count` bytes (the result of one read) from the start of `recvArea` and handles
    // every complete frame now held: each frame updates the live record and posts its notice
    // at once; then the log entry, status text and MAC text that the read's last frame of each
    // kind gave are shown, and the message text holds the text of the last pass's last message.
    // A count above 200 is dropped; a negative count (a failed read) takes nothing and runs no
    // pass.
    void ParseReplies(const uint8_t* recvArea, int32_t count, ReplyContext& ctx);
    // The decoding part of ParseReplies: the record and the notices, and what is left to show
    // in `outcome`, without any text. The context's message is not touched.
    void DecodeReplies(const uint8_t* recvArea, int32_t count, ReplyContext& ctx,
                       ReadOutcome& outcome);
    // With `on`, each reply's log entry, status text and MAC text is shown as the reply is
    // decoded, not only the last of each kind per read: a view of the decoder for its
    // developers; the page shows one entry per read. Reset() leaves this as it is.
    void ShowEveryReply(bool on) { m_showEveryReply = on; }

    uint8_t m_Pending[RECV_AREA_SIZE] = {};  // received bytes not yet consumed, oldest first
    int32_t m_nHeld = 0;

  private:
    bool m_showEveryReply = false;

    void AppendAndPass(const uint8_t* bytes, int32_t count, ReplyContext& ctx,
                       ReadOutcome& outcome);
    void RunPass(ReplyContext& ctx, ReadOutcome& outcome);
};

// Formats and shows what a read left (see ParseReplies).
void ShowReadOutcome(const ReadOutcome& outcome, ReplyContext& ctx);

// Copies a configuration-block frame (reply 49 or 50, length byte 92 or 72, from its FA) into
// `config`.
void DecodeConfigBlock(const uint8_t* frame, DeviceConfig& config);
// The multi-line report of a whole record.
QString ConfigReportText(const DeviceConfig& config);
// Reports the history record while historyView is 1, else the live record.
void ReportConfig(const ReplyContext& ctx);
