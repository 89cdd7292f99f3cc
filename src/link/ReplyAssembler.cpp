/*
 * Joins the pieces of a byte stream in m_Pending, cuts whole reply frames out of it and applies
 * single frames to a device configuration. Take feeds the bytes in and runs a pass after each
 * piece; a pass copies complete frames into the ReplyFrames it returns and moves the unfinished
 * tail to the front, where the next read continues it. ApplyReply and DecodeConfigBlock keep no
 * state and index the bytes directly, so they need a frame as whole as RunPass delivers it.
 */
#include "link/ReplyAssembler.h"

#include <algorithm>
#include <cstring>

#include "link/ByteOrder.h"
#include "link/Codecs.h"

namespace {

constexpr int kMinPassBytes = 8;  // the shortest frame

bool IsChannel(int c) {
    return c >= 1 && c <= CHANNEL_COUNT;
}

// `index` counts from 0, unlike the channel numbers in replies. The flags are offsets: dataFlag 1
// and stopFlag 0 store 8 data bits and 1 stop bit. Callers have checked the baud rate before they
// get here.
void StoreSerial(DeviceConfig& config, int index, const SerialSettings& s) {
    config.baudRate[index] = s.baud;
    config.dataBits[index] = s.dataFlag + 7;
    config.parity[index] = s.parity;
    config.stopBits[index] = s.stopFlag + 1;
}

}  // namespace

// Entries keep offsets into m_bytes, not pointers, so a ReplyFrames can be copied or returned by
// value. The pass number is m_passes - 1, which is why RunPass counts itself before it adds
// anything.
void ReplyFrames::Add(const uint8_t* frame, int32_t size) {
    std::memcpy(m_bytes + m_used, frame, static_cast<size_t>(size));
    m_entries[m_count++] = {static_cast<int16_t>(m_used), static_cast<int16_t>(size),
                            static_cast<int16_t>(m_passes - 1)};
    m_used += size;
}

void ReplyAssembler::Reset() {
    std::memset(m_Pending, 0, sizeof m_Pending);
    m_nHeld = 0;
}

// With 150 bytes held and 100 read, the first piece is 50 bytes, and the rest follows once a pass
// has made room. The loop body runs at least once, so a count of 0 still runs a pass if 8 or more
// bytes are held.
ReplyFrames ReplyAssembler::Take(const uint8_t* recvArea, int32_t count) {
    ReplyFrames frames;
    if (count < 0 || count > RECV_AREA_SIZE) return frames;
    // A read that does not fit behind the bytes held goes in pieces, each followed by a pass.
    // Every pass leaves at least 8 bytes free, so each piece makes progress.
    int32_t taken = 0;
    do {
        const int32_t piece = std::min(count - taken, RECV_AREA_SIZE - m_nHeld);
        AppendAndPass(recvArea + taken, piece, frames);
        taken += piece;
    } while (taken < count);
    return frames;
}

void ReplyAssembler::AppendAndPass(const uint8_t* bytes, int32_t count, ReplyFrames& frames) {
    if (count > 0) std::memcpy(m_Pending + m_nHeld, bytes, static_cast<size_t>(count));
    m_nHeld += count;
    // Besides saving a useless scan, this guarantees RunPass at least 8 bytes, which its step back
    // of 3 from the end relies on.
    if (m_nHeld < kMinPassBytes) return;
    RunPass(frames);
}

void ReplyAssembler::RunPass(ReplyFrames& frames) {
    ++frames.m_passes;
    const uint8_t* buf = m_Pending;
    const int32_t held = m_nHeld;
    // Where the bytes to keep begin: the end of the last whole frame or the start of an unfinished
    // one.
    int32_t mark = -1;  // none
    int32_t p = 0;
    // The start pair, the code and the length byte must be readable, so the last three bytes are
    // not tried as a start.
    while (p + 3 < held) {
        if (buf[p] != FRAME_START_0 || buf[p + 1] != FRAME_START_1) {
            ++p;
            continue;
        }
        const uint8_t code = buf[p + 2];
        const ReplyShape shape = ReplyShapeOf(code);
        if (shape.size == 0) {
            ++p;
            continue;
        }
        int32_t size = shape.size;
        if (IsConfigBlock(code)) {
            // Complete enough to tell the short block from the full one.
            if (held < p + CONFIG_BLOCK_SHORT_SIZE) {
                mark = p;
                break;
            }
            const uint8_t length = buf[p + 3];
            if (length == CONFIG_BLOCK_SHORT_LENGTH) {
                size = CONFIG_BLOCK_SHORT_SIZE;
            } else if (length != CONFIG_BLOCK_FULL_LENGTH) {
                // Skips the start pair and the code but not the length byte, which may itself be
                // the first byte of the real frame.
                p += 3;
                continue;
            }
        }
        // An unfinished frame ends the scan; its bytes stay at the front and are scanned again
        // from their start after the next read.
        if (held < p + size) {
            mark = p;
            break;
        }
        // A negative shape.length accepts whatever length byte comes. Configuration blocks had
        // theirs checked above.
        if (shape.length >= 0 && !IsConfigBlock(code) && buf[p + 3] != shape.length) {
            p += 3;
            continue;
        }
        frames.Add(buf + p, size);
        mark = p + size;
        p += size;
    }

    if (mark < 0) {
        // Nothing found: a frame start cut after its first one to three bytes survives.
        std::memmove(m_Pending, m_Pending + held - 3, 3);
        m_nHeld = 3;
    } else if (mark > 0) {
        // Source and target may overlap, hence memmove. If the last frame ended exactly at `held`,
        // nothing moves and the buffer is empty; a mark of 0 leaves the bytes where they are.
        std::memmove(m_Pending, m_Pending + mark, static_cast<size_t>(held - mark));
        m_nHeld = held - mark;
    }
}

// Starts from a reply that is logged and has a text of its own; the cases below take back what
// does not hold, and `e = {}` takes back both.
ReplyEffect ApplyReply(const ReplyFrame& frame, DeviceConfig& live) {
    ReplyEffect e;
    const uint8_t code = frame.code();
    const uint8_t* pl = frame.payload();
    const int c = pl[0];
    const auto notice = [&](NoticeKind kind) {
        e.notice = true;
        e.noticeKind = kind;
        e.channel = c;
    };
    e.log = ReplyEffect::LOG_REPLY;
    e.message = true;

    switch (code) {
        case REPLY_CONFIRM:
        case REPLY_CONFIG:
            DecodeConfigBlock(frame.bytes, live);
            e.log = ReplyEffect::LOG_REPORT;
            e.message = false;
            break;
        case REPLY_IP:
            live.deviceIp = GetBe32(pl);
            live.netmask = GetBe32(pl + 4);
            live.gateway = GetBe32(pl + 8);
            break;
        case REPLY_LOCAL_PORT:
        case REPLY_REMOTE_PORT:
            // A channel out of range leaves the record alone and raises no notice. The log entry
            // stays requested, so it shows the message its pass already had.
            e.message = IsChannel(c);
            if (e.message) {
                const bool local = code == REPLY_LOCAL_PORT;
                (local ? live.localPort : live.remotePort)[c - 1] = GetBe16(pl + 1);
                notice(local ? NOTICE_LOCAL_PORT : NOTICE_REMOTE_PORT);
            }
            break;
        case REPLY_SERIAL: {
            const SerialSettings s = DecodeSerialSettings(pl[1]);
            // An invalid baud code has its own message, whatever the channel.
            if (s.baud >= 1200) {
                e.message = IsChannel(c);
                if (e.message) {
                    StoreSerial(live, c - 1, s);
                    notice(NOTICE_SERIAL);
                }
            }
            break;
        }
        case REPLY_REMOTE_IP:
            e.message = IsChannel(c);
            if (e.message) {
                live.remoteIp[c - 1] = GetBe32(pl + 1);
                notice(NOTICE_REMOTE_IP);
            }
            break;
        case REPLY_CHIP_ID:
            break;
        case REPLY_MAC:
            std::memcpy(live.mac, pl, MAC_REPLY_LENGTH);
            e = {};
            e.macChanged = true;
            break;
        case REPLY_SET_MAC:
            e = {};
            e.status = pl[0] == MAC_SET_ACCEPTED ? ReplyEffect::STATUS_MAC_SET
                                                 : ReplyEffect::STATUS_MAC_NOT_SET;
            break;
        case REPLY_FAILURE:
            e = {};
            e.status = ReplyEffect::STATUS_DEVICE_FAILED;
            break;
        default:  // acknowledgement
            e = {};
            break;
    }
    return e;
}

// Offsets count from the frame's start, so the payload begins at 4. In the full block the eight
// work modes fill bytes 88 to 95, just where a payload of 92 bytes ends. The short block leaves
// the serial settings and the channels after its third as they were.
void DecodeConfigBlock(const uint8_t* frame, DeviceConfig& config) {
    const uint8_t length = frame[3];
    if (length != CONFIG_BLOCK_SHORT_LENGTH && length != CONFIG_BLOCK_FULL_LENGTH) return;
    config.deviceIp = GetBe32(frame + 4);
    config.netmask = GetBe32(frame + 8);
    config.gateway = GetBe32(frame + 12);
    if (length == CONFIG_BLOCK_FULL_LENGTH) {
        for (int i = 0; i < CHANNEL_COUNT; ++i) {
            config.localPort[i] = GetBe16(frame + 16 + 2 * i);
            config.remotePort[i] = GetBe16(frame + 32 + 2 * i);
            config.remoteIp[i] = GetBe32(frame + 56 + 4 * i);
            config.workMode[i] = frame[88 + i];
            const SerialSettings s = DecodeSerialSettings(frame[48 + i]);
            // An invalid baud code keeps this channel's old serial settings, though its ports,
            // address and mode are already replaced.
            if (s.baud >= 1200) StoreSerial(config, i, s);
        }
    } else {
        // The short block carries one work-mode byte for its three channels.
        for (int i = 0; i < CONFIG_BLOCK_SHORT_CHANNELS; ++i) {
            config.localPort[i] = GetBe16(frame + 16 + 2 * i);
            config.remotePort[i] = GetBe16(frame + 28 + 2 * i);
            config.remoteIp[i] = GetBe32(frame + 46 + 4 * i);
            config.workMode[i] = frame[70];
        }
    }
}
