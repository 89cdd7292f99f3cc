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

class ReplyAssembler {
  public:
    void Reset();
    // Takes `count` bytes (the result of one read) from the start of `recvArea` and handles
    // every complete frame now held. A count above 200 is dropped; a negative count (a failed
    // read) takes nothing and runs no pass.
    void ParseReplies(const uint8_t* recvArea, int32_t count, ReplyContext& ctx);

    uint8_t m_Pending[RECV_AREA_SIZE] = {};  // received bytes not yet consumed, oldest first
    int32_t m_nHeld = 0;

  private:
    void AppendAndPass(const uint8_t* bytes, int32_t count, ReplyContext& ctx);
    void RunPass(ReplyContext& ctx);
};

// Copies a configuration-block frame (reply 49 or 50, length byte 92 or 72, from its FA) into
// `config`.
void DecodeConfigBlock(const uint8_t* frame, DeviceConfig& config);
// The multi-line report of a whole record.
QString ConfigReportText(const DeviceConfig& config);
// Reports the history record while historyView is 1, else the live record.
void ReportConfig(const ReplyContext& ctx);
