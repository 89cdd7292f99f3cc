#pragma once

// What the page makes of the replies, on top of the frames of the reply assembler: the live
// record, log entries, status texts, the MAC text and notices, each output showing only the
// last thing a read gives it.

#include <QString>
#include <cstdint>

#include "link/DeviceConfig.h"
#include "link/LinkOutput.h"
#include "link/ReplyAssembler.h"

// What a pass of the parser reads and writes.
struct ReplyContext {
    DeviceConfig& live;           // filled by the replies
    const DeviceConfig& history;  // shown by the report while historyView is 1
    const uint8_t& historyView;   // 0 or 1
    QString& message;             // body of the next reply log entry
    LinkOutput& out;
};

// Takes `count` bytes (the result of one read) from the start of `recvArea` into `assembler`
// and handles every complete frame now held: each frame updates the live record and posts its
// notice at once; then the log entry, status text and MAC text that the read's last frame of
// each kind gave are shown, and the message text holds the text of the last pass's last
// message. A count above 200 is dropped; a negative count (a failed read) takes nothing and runs
// no pass.
void ParseReplies(ReplyAssembler& assembler, const uint8_t* recvArea, int32_t count,
                  ReplyContext& ctx);

// Every reply of `frames` decoded into `live` and shown as it comes, not only the last of each
// kind per read: a view of the decoder for its developers. A reply without a text of its own
// shows the message of its pass, as the page's message text would; reports show `live`.
void ShowEachReply(const ReplyFrames& frames, DeviceConfig& live, LinkOutput& out);

// The text of one reply that has one (codes 33 to 37 and 119); empty for the others.
QString ReplyText(const uint8_t* frame);
// The status-line text of a status, empty for none.
QString ReplyStatusText(ReplyEffect::Status status);
// The multi-line report of a whole record.
QString ConfigReportText(const DeviceConfig& config);
// Reports the history record while historyView is 1, else the live record.
void ReportConfig(const ReplyContext& ctx);
