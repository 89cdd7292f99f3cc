#include "link/ReplyParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/Codecs.h"

namespace {

constexpr uint8_t kFrameStart0 = 0xFA;
constexpr uint8_t kFrameStart1 = 0xFB;
constexpr int kMinPassBytes = 8;  // the shortest frame
constexpr int kBlockShortSize = 80;
constexpr int kBlockFullSize = 100;

enum ReplyCode : uint8_t {
    REPLY_IP = 33,
    REPLY_LOCAL_PORT = 34,
    REPLY_REMOTE_PORT = 35,
    REPLY_SERIAL = 36,
    REPLY_REMOTE_IP = 37,
    REPLY_CONFIRM = 49,
    REPLY_CONFIG = 50,
    REPLY_MAC = 66,
    REPLY_SET_MAC = 68,
    REPLY_CHIP_ID = 119,
    REPLY_ACK = 121,
    REPLY_FAILURE = 226,
};

struct ReplyShape {
    int length;  // the payload length byte the code must carry
    int size;    // whole frame, trailer included
};

// Shape of every accepted reply code; size 0 for codes that are not replies. The two
// configuration blocks come in two sizes and are handled apart.
constexpr ReplyShape ShapeOf(uint8_t code) {
    switch (code) {
        case REPLY_IP:
        case REPLY_CHIP_ID:
            return {12, 20};
        case REPLY_LOCAL_PORT:
        case REPLY_REMOTE_PORT:
            return {3, 11};
        case REPLY_SERIAL:
            return {2, 10};
        case REPLY_REMOTE_IP:
            return {5, 13};
        case REPLY_CONFIRM:
        case REPLY_CONFIG:
            return {92, kBlockFullSize};
        case REPLY_MAC:
            return {6, 14};
        case REPLY_SET_MAC:
        case REPLY_ACK:
            return {1, 9};
        case REPLY_FAILURE:
            return {-1, 8};  // length byte not examined
        default:
            return {0, 0};
    }
}

uint32_t Get16(const uint8_t* at) {
    return (uint32_t{at[0]} << 8) | at[1];
}

uint32_t Get32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

bool IsChannel(int c) {
    return c >= 1 && c <= CHANNEL_COUNT;
}

void StoreSerial(DeviceConfig& config, int index, const SerialSettings& s) {
    config.baudRate[index] = s.baud;
    config.dataBits[index] = s.dataFlag + 7;
    config.parity[index] = s.parity;
    config.stopBits[index] = s.stopFlag + 1;
}

// Decodes one complete frame of a code other than the configuration blocks.
void DecodeReply(const uint8_t* frame, ReplyContext& ctx) {
    const uint8_t code = frame[2];
    const uint8_t* pl = frame + 4;
    const int c = pl[0];
    DeviceConfig& live = ctx.live;

    switch (code) {
        case REPLY_IP:
            live.deviceIp = Get32(pl);
            live.netmask = Get32(pl + 4);
            live.gateway = Get32(pl + 8);
            ctx.message = QString::asprintf(
                "设备的IP设置如下：\r\n\r\n  IP(%d.%d.%d.%d) Mask(%d.%d.%d.%d) Gate(%d.%d.%d.%d)",
                pl[0], pl[1], pl[2], pl[3], pl[4], pl[5], pl[6], pl[7], pl[8], pl[9], pl[10],
                pl[11]);
            break;
        case REPLY_LOCAL_PORT:
        case REPLY_REMOTE_PORT:
            if (IsChannel(c)) {
                const uint32_t port = Get16(pl + 1);
                const bool local = code == REPLY_LOCAL_PORT;
                (local ? live.localPort : live.remotePort)[c - 1] = port;
                ctx.message = QString::asprintf(
                    local ? "本地端口修改为%u(网络端口%d)" : "远端端口修改为%u(网络端口%d)", port,
                    c);
                ctx.out.PostNotice(local ? NOTICE_LOCAL_PORT : NOTICE_REMOTE_PORT, c);
            }
            break;
        case REPLY_SERIAL: {
            const SerialSettings s = DecodeSerialSettings(pl[1]);
            if (s.baud < 1200) {
                ctx.message = QString::asprintf("网络端口%d参数配置出错", c);
            } else if (IsChannel(c)) {
                StoreSerial(live, c - 1, s);
                ctx.message =
                    QString::asprintf("网络端口%d参数修改为\r\n波特率%d，数据位%d，停止位%d，", c,
                                      s.baud, s.dataFlag + 7, s.stopFlag + 1) +
                    ParityNameOrEmpty(s.parity);
                ctx.out.PostNotice(NOTICE_SERIAL, c);
            }
            break;
        }
        case REPLY_REMOTE_IP:
            if (IsChannel(c)) {
                live.remoteIp[c - 1] = Get32(pl + 1);
                ctx.message =
                    QString::asprintf("网络端口%d的远端IP地址修改为：\r\n\r\n  IP(%d.%d.%d.%d)", c,
                                      pl[1], pl[2], pl[3], pl[4]);
                ctx.out.PostNotice(NOTICE_REMOTE_IP, c);
            }
            break;
        case REPLY_MAC:
            std::memcpy(live.mac, pl, 6);
            ctx.out.SetMacText(FormatMac(live.mac));
            return;
        case REPLY_SET_MAC:
            ctx.out.SetStatusText(pl[0] == 0x45 ? QStringLiteral("MAC地址修改成功")
                                                : QStringLiteral("MAC地址修改失败"));
            return;
        case REPLY_CHIP_ID:
            ctx.message = QString::asprintf(
                "CPU ID: 0X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", pl[0],
                pl[1], pl[2], pl[3], pl[4], pl[5], pl[6], pl[7], pl[8], pl[9], pl[10], pl[11]);
            break;
        case REPLY_ACK:
            return;
        case REPLY_FAILURE:
            ctx.out.SetStatusText(QStringLiteral("设备配置失败！"));
            return;
        default:
            return;
    }
    ctx.out.ShowLogEntry(ctx.message, false);
}

}  // namespace

void ReplyAssembler::Reset() {
    std::memset(m_Pending, 0, sizeof m_Pending);
    m_nHeld = 0;
}

void ReplyAssembler::ParseReplies(const uint8_t* recvArea, int32_t count, ReplyContext& ctx) {
    if (count < 0 || count > RECV_AREA_SIZE) return;
    // A read that does not fit behind the bytes held goes in pieces, each followed by a pass.
    // Every pass leaves at least 8 bytes free, so each piece makes progress.
    int32_t taken = 0;
    do {
        const int32_t piece = std::min(count - taken, RECV_AREA_SIZE - m_nHeld);
        AppendAndPass(recvArea + taken, piece, ctx);
        taken += piece;
    } while (taken < count);
}

void ReplyAssembler::AppendAndPass(const uint8_t* bytes, int32_t count, ReplyContext& ctx) {
    if (count > 0) std::memcpy(m_Pending + m_nHeld, bytes, static_cast<size_t>(count));
    m_nHeld += count;
    if (m_nHeld < kMinPassBytes) return;
    RunPass(ctx);
}

void ReplyAssembler::RunPass(ReplyContext& ctx) {
    ctx.message.clear();
    const uint8_t* buf = m_Pending;
    const int32_t held = m_nHeld;
    int32_t mark = -1;  // none
    int32_t p = 0;
    while (p + 3 < held) {
        if (buf[p] != kFrameStart0 || buf[p + 1] != kFrameStart1) {
            ++p;
            continue;
        }
        const uint8_t code = buf[p + 2];
        const ReplyShape shape = ShapeOf(code);
        if (shape.size == 0) {
            ++p;
            continue;
        }
        int32_t size = shape.size;
        if (code == REPLY_CONFIRM || code == REPLY_CONFIG) {
            if (held < p + kBlockShortSize) {
                mark = p;
                break;
            }
            const uint8_t length = buf[p + 3];
            if (length == 72) {
                size = kBlockShortSize;
            } else if (length == 92) {
                size = kBlockFullSize;
                if (held < p + kBlockFullSize) {
                    mark = p;
                    break;
                }
            } else {
                p += 3;
                continue;
            }
            DecodeConfigBlock(buf + p, ctx.live);
            ReportConfig(ctx);
        } else {
            if (held < p + size) {
                mark = p;
                break;
            }
            if (shape.length >= 0 && buf[p + 3] != shape.length) {
                p += 3;
                continue;
            }
            DecodeReply(buf + p, ctx);
        }
        mark = p + size;
        p += size;
    }

    if (mark < 0) {
        // Nothing found: a frame start cut after its first one to three bytes survives.
        std::memmove(m_Pending, m_Pending + held - 3, 3);
        m_nHeld = 3;
    } else if (mark > 0) {
        std::memmove(m_Pending, m_Pending + mark, static_cast<size_t>(held - mark));
        m_nHeld = held - mark;
    }
}

void DecodeConfigBlock(const uint8_t* frame, DeviceConfig& config) {
    const uint8_t length = frame[3];
    if (length != 72 && length != 92) return;
    config.deviceIp = Get32(frame + 4);
    config.netmask = Get32(frame + 8);
    config.gateway = Get32(frame + 12);
    if (length == 92) {
        for (int i = 0; i < CHANNEL_COUNT; ++i) {
            config.localPort[i] = Get16(frame + 16 + 2 * i);
            config.remotePort[i] = Get16(frame + 32 + 2 * i);
            config.remoteIp[i] = Get32(frame + 56 + 4 * i);
            config.workMode[i] = frame[88 + i];
            const SerialSettings s = DecodeSerialSettings(frame[48 + i]);
            if (s.baud >= 1200) StoreSerial(config, i, s);
        }
    } else {
        // The short block carries one work-mode byte for its three channels.
        for (int i = 0; i < 3; ++i) {
            config.localPort[i] = Get16(frame + 16 + 2 * i);
            config.remotePort[i] = Get16(frame + 28 + 2 * i);
            config.remoteIp[i] = Get32(frame + 46 + 4 * i);
            config.workMode[i] = frame[70];
        }
    }
}

QString ConfigReportText(const DeviceConfig& config) {
    // Formatted as UTF-8 in one buffer and converted once: a report is about 1.5 KB of text.
    std::string text;
    text.reserve(2048);
    char line[160];
    auto add = [&](int n) {
        text.append(line, static_cast<size_t>(std::clamp(n, 0, int{sizeof line} - 1)));
    };
    auto quad = [](uint32_t a, int shift) { return (a >> shift) & 0xFFu; };
    add(std::snprintf(
        line, sizeof line, "\r\n IP:%u.%u.%u.%u\r\n Mask:%u.%u.%u.%u\r\n Gate:%u.%u.%u.%u\r\n",
        quad(config.deviceIp, 24), quad(config.deviceIp, 16), quad(config.deviceIp, 8),
        quad(config.deviceIp, 0), quad(config.netmask, 24), quad(config.netmask, 16),
        quad(config.netmask, 8), quad(config.netmask, 0), quad(config.gateway, 24),
        quad(config.gateway, 16), quad(config.gateway, 8), quad(config.gateway, 0)));
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        const uint32_t ip = config.remoteIp[i];
        add(std::snprintf(
            line, sizeof line,
            "----------------------------------------------\r\n%d号通道配置:\r\n  本地端口号%u, ",
            i + 1, config.localPort[i]));
        text += config.workMode[i] != 0 ? "  端口处于客户端工作模式\r\n"
                                        : "  端口处于服务器工作模式\r\n";
        add(std::snprintf(line, sizeof line, "  远端IP地址设置  %u.%u.%u.%u : %u\r\n", quad(ip, 24),
                          quad(ip, 16), quad(ip, 8), quad(ip, 0), config.remotePort[i]));
        add(std::snprintf(line, sizeof line, "  UART串口配置: 波特率 %d, 数据位 %d, 停止位%d, ",
                          config.baudRate[i], config.dataBits[i], config.stopBits[i]));
        text += ParityName(static_cast<uint8_t>(config.parity[i] & 0xFF)).toStdString();
        text += "\r\n";
    }
    return QString::fromStdString(text);
}

void ReportConfig(const ReplyContext& ctx) {
    const bool fromHistory = ctx.historyView != 0;
    ctx.out.ShowLogEntry(ConfigReportText(fromHistory ? ctx.history : ctx.live), fromHistory);
}
