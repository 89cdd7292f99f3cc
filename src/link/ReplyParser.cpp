#include "link/ReplyParser.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "link/ByteOrder.h"
#include "link/Codecs.h"

namespace {

// The reply texts are the source texts of translation context "ReplyParser".
QString Tr(const char* source) {
    return QCoreApplication::translate("ReplyParser", source);
}

// `source` translated, then filled in as a printf format.
template <typename... Args>
QString Format(const char* source, Args... args) {
    return QString::asprintf(qUtf8Printable(Tr(source)), args...);
}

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

bool IsChannel(int c) {
    return c >= 1 && c <= CHANNEL_COUNT;
}

void StoreSerial(DeviceConfig& config, int index, const SerialSettings& s) {
    config.baudRate[index] = s.baud;
    config.dataBits[index] = s.dataFlag + 7;
    config.parity[index] = s.parity;
    config.stopBits[index] = s.stopFlag + 1;
}

// Decodes one complete frame of a code other than the configuration blocks: the record and the
// notice at once, the texts into `outcome`.
void DecodeReply(const uint8_t* frame, ReplyContext& ctx, ReadOutcome& outcome) {
    const uint8_t code = frame[2];
    const uint8_t* pl = frame + 4;
    const int c = pl[0];
    DeviceConfig& live = ctx.live;
    bool message = true;  // the frame's text becomes the message

    switch (code) {
        case REPLY_IP:
            live.deviceIp = GetBe32(pl);
            live.netmask = GetBe32(pl + 4);
            live.gateway = GetBe32(pl + 8);
            break;
        case REPLY_LOCAL_PORT:
        case REPLY_REMOTE_PORT:
            message = IsChannel(c);
            if (message) {
                const bool local = code == REPLY_LOCAL_PORT;
                (local ? live.localPort : live.remotePort)[c - 1] = GetBe16(pl + 1);
                ctx.out.PostNotice(local ? NOTICE_LOCAL_PORT : NOTICE_REMOTE_PORT, c);
            }
            break;
        case REPLY_SERIAL: {
            const SerialSettings s = DecodeSerialSettings(pl[1]);
            if (s.baud >= 1200) {
                message = IsChannel(c);
                if (message) {
                    StoreSerial(live, c - 1, s);
                    ctx.out.PostNotice(NOTICE_SERIAL, c);
                }
            }
            break;
        }
        case REPLY_REMOTE_IP:
            message = IsChannel(c);
            if (message) {
                live.remoteIp[c - 1] = GetBe32(pl + 1);
                ctx.out.PostNotice(NOTICE_REMOTE_IP, c);
            }
            break;
        case REPLY_CHIP_ID:
            break;
        case REPLY_MAC:
            std::memcpy(live.mac, pl, 6);
            std::memcpy(outcome.mac, pl, 6);
            outcome.macChanged = true;
            return;
        case REPLY_SET_MAC:
            outcome.status =
                pl[0] == 0x45 ? ReadOutcome::STATUS_MAC_SET : ReadOutcome::STATUS_MAC_NOT_SET;
            return;
        case REPLY_FAILURE:
            outcome.status = ReadOutcome::STATUS_DEVICE_FAILED;
            return;
        default:  // acknowledgement
            return;
    }
    if (message) {
        outcome.message.set = true;
        std::memcpy(outcome.message.frame, frame, 4u + frame[3]);
    }
    outcome.log = ReadOutcome::LOG_REPLY;
    outcome.logBody = outcome.message;
}

// The text of a reply that carries a message (codes 33 to 37 and 119, as DecodeReply found it).
QString MessageText(const uint8_t* frame) {
    const uint8_t* pl = frame + 4;
    const int c = pl[0];
    switch (frame[2]) {
        case REPLY_IP:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser",
                                        "设备的IP设置如下：\r\n\r\n  IP(%1) Mask(%2) Gate(%3)"))
                .arg(FormatDottedQuad(GetBe32(pl)), FormatDottedQuad(GetBe32(pl + 4)),
                     FormatDottedQuad(GetBe32(pl + 8)));
        case REPLY_LOCAL_PORT:
            return Format(QT_TRANSLATE_NOOP("ReplyParser", "本地端口修改为%u(网络端口%d)"),
                          GetBe16(pl + 1), c);
        case REPLY_REMOTE_PORT:
            return Format(QT_TRANSLATE_NOOP("ReplyParser", "远端端口修改为%u(网络端口%d)"),
                          GetBe16(pl + 1), c);
        case REPLY_SERIAL: {
            const SerialSettings s = DecodeSerialSettings(pl[1]);
            if (s.baud < 1200)
                return Format(QT_TRANSLATE_NOOP("ReplyParser", "网络端口%d参数配置出错"), c);
            return Format(
                       QT_TRANSLATE_NOOP("ReplyParser",
                                         "网络端口%d参数修改为\r\n波特率%d，数据位%d，停止位%d，"),
                       c, s.baud, s.dataFlag + 7, s.stopFlag + 1) +
                   ParityNameOrEmpty(s.parity);
        }
        case REPLY_REMOTE_IP:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser",
                                        "网络端口%1的远端IP地址修改为：\r\n\r\n  IP(%2)"))
                .arg(QString::number(c), FormatDottedQuad(GetBe32(pl + 1)));
        case REPLY_CHIP_ID:
            return QString::asprintf(
                "CPU ID: 0X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", pl[0],
                pl[1], pl[2], pl[3], pl[4], pl[5], pl[6], pl[7], pl[8], pl[9], pl[10], pl[11]);
        default:
            return QString();
    }
}

QString MessageText(const ReadOutcome::Message& message) {
    return message.set ? MessageText(message.frame) : QString();
}

bool SameMessage(const ReadOutcome::Message& a, const ReadOutcome::Message& b) {
    return a.set == b.set && std::memcmp(a.frame, b.frame, sizeof a.frame) == 0;
}

QString StatusText(ReadOutcome::Status status) {
    switch (status) {
        case ReadOutcome::STATUS_MAC_SET:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser", "MAC地址修改成功"));
        case ReadOutcome::STATUS_MAC_NOT_SET:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser", "MAC地址修改失败"));
        case ReadOutcome::STATUS_DEVICE_FAILED:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser", "设备配置失败！"));
        default:
            return QString();
    }
}

}  // namespace

void ReplyAssembler::Reset() {
    std::memset(m_Pending, 0, sizeof m_Pending);
    m_nHeld = 0;
}

void ReplyAssembler::ParseReplies(const uint8_t* recvArea, int32_t count, ReplyContext& ctx) {
    ReadOutcome outcome;
    DecodeReplies(recvArea, count, ctx, outcome);
    ShowReadOutcome(outcome, ctx);
}

void ReplyAssembler::DecodeReplies(const uint8_t* recvArea, int32_t count, ReplyContext& ctx,
                                   ReadOutcome& outcome) {
    if (count < 0 || count > RECV_AREA_SIZE) return;
    // A read that does not fit behind the bytes held goes in pieces, each followed by a pass.
    // Every pass leaves at least 8 bytes free, so each piece makes progress.
    int32_t taken = 0;
    do {
        const int32_t piece = std::min(count - taken, RECV_AREA_SIZE - m_nHeld);
        AppendAndPass(recvArea + taken, piece, ctx, outcome);
        taken += piece;
    } while (taken < count);
}

void ReplyAssembler::AppendAndPass(const uint8_t* bytes, int32_t count, ReplyContext& ctx,
                                   ReadOutcome& outcome) {
    if (count > 0) std::memcpy(m_Pending + m_nHeld, bytes, static_cast<size_t>(count));
    m_nHeld += count;
    if (m_nHeld < kMinPassBytes) return;
    RunPass(ctx, outcome);
}

void ReplyAssembler::RunPass(ReplyContext& ctx, ReadOutcome& outcome) {
    outcome.passRan = true;
    outcome.message.set = false;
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
            outcome.log = ReadOutcome::LOG_REPORT;
            outcome.reportHistory = ctx.historyView != 0;
            if (!outcome.reportHistory) outcome.report = ctx.live;
        } else {
            if (held < p + size) {
                mark = p;
                break;
            }
            if (shape.length >= 0 && buf[p + 3] != shape.length) {
                p += 3;
                continue;
            }
            DecodeReply(buf + p, ctx, outcome);
        }
        if (m_showEveryReply) {
            ShowReadOutcome(outcome, ctx);
            outcome.log = ReadOutcome::LOG_NONE;
            outcome.status = ReadOutcome::STATUS_NONE;
            outcome.macChanged = false;
        }
        ctx.out.OnReplyFrame(buf + p, size);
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

void ShowReadOutcome(const ReadOutcome& outcome, ReplyContext& ctx) {
    if (outcome.passRan) ctx.message = MessageText(outcome.message);
    if (outcome.macChanged) ctx.out.SetMacText(FormatMac(outcome.mac));
    if (outcome.status != ReadOutcome::STATUS_NONE)
        ctx.out.SetStatusText(StatusText(outcome.status));
    if (outcome.log == ReadOutcome::LOG_REPLY) {
        // Mostly the entry shows the message itself, formatted just above.
        const bool same = outcome.passRan && SameMessage(outcome.logBody, outcome.message);
        ctx.out.ShowLogEntry(same ? ctx.message : MessageText(outcome.logBody), false);
    } else if (outcome.log == ReadOutcome::LOG_REPORT) {
        ctx.out.ShowLogEntry(ConfigReportText(outcome.reportHistory ? ctx.history : outcome.report),
                             outcome.reportHistory);
    }
}

void DecodeConfigBlock(const uint8_t* frame, DeviceConfig& config) {
    const uint8_t length = frame[3];
    if (length != 72 && length != 92) return;
    config.deviceIp = GetBe32(frame + 4);
    config.netmask = GetBe32(frame + 8);
    config.gateway = GetBe32(frame + 12);
    if (length == 92) {
        for (int i = 0; i < CHANNEL_COUNT; ++i) {
            config.localPort[i] = GetBe16(frame + 16 + 2 * i);
            config.remotePort[i] = GetBe16(frame + 32 + 2 * i);
            config.remoteIp[i] = GetBe32(frame + 56 + 4 * i);
            config.workMode[i] = frame[88 + i];
            const SerialSettings s = DecodeSerialSettings(frame[48 + i]);
            if (s.baud >= 1200) StoreSerial(config, i, s);
        }
    } else {
        // The short block carries one work-mode byte for its three channels.
        for (int i = 0; i < 3; ++i) {
            config.localPort[i] = GetBe16(frame + 16 + 2 * i);
            config.remotePort[i] = GetBe16(frame + 28 + 2 * i);
            config.remoteIp[i] = GetBe32(frame + 46 + 4 * i);
            config.workMode[i] = frame[70];
        }
    }
}

namespace {

// Appends `templ` with each %d replaced by the next of `numbers` in decimal. The report is made
// of many short lines; filling them in UTF-16 into one buffer saves the conversions and the
// allocations of formatting each line on its own.
void AppendFormatted(QString& out, QStringView templ, std::initializer_list<int64_t> numbers) {
    const int64_t* next = numbers.begin();
    qsizetype run = 0;  // start of the characters not yet copied
    for (qsizetype at = templ.indexOf(u'%'); at >= 0 && at + 1 < templ.size();
         at = templ.indexOf(u'%', at + 1)) {
        if (templ[at + 1] != u'd' || next == numbers.end()) continue;
        out.append(templ.mid(run, at - run));
        char16_t digits[20];
        char16_t* const end = std::end(digits);
        char16_t* first = end;
        const int64_t n = *next++;
        uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        do {
            *--first = static_cast<char16_t>(u'0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (n < 0) *--first = u'-';
        out.append(QStringView(first, end - first));
        run = ++at + 1;
    }
    out.append(templ.mid(run));
}

}  // namespace

QString ConfigReportText(const DeviceConfig& config) {
    QString text;
    text.reserve(1536);  // a report is about 1.4 K characters
    text += Tr(QT_TRANSLATE_NOOP("ReplyParser", "\r\n IP:%1\r\n Mask:%2\r\n Gate:%3\r\n"))
                .arg(FormatDottedQuad(config.deviceIp), FormatDottedQuad(config.netmask),
                     FormatDottedQuad(config.gateway));
    // Each text translated once for the eight channels.
    const QString channel =
        Tr(QT_TRANSLATE_NOOP("ReplyParser",
                             "----------------------------------------------\r\n%d号通道配置:\r\n"
                             "  本地端口号%d, "));
    const QString client = Tr(QT_TRANSLATE_NOOP("ReplyParser", "  端口处于客户端工作模式\r\n"));
    const QString server = Tr(QT_TRANSLATE_NOOP("ReplyParser", "  端口处于服务器工作模式\r\n"));
    const QString remote = Tr(QT_TRANSLATE_NOOP("ReplyParser", "  远端IP地址设置  "));
    const QString remotePort = Tr(QT_TRANSLATE_NOOP("ReplyParser", " : %d\r\n"));
    const QString uart =
        Tr(QT_TRANSLATE_NOOP("ReplyParser", "  UART串口配置: 波特率 %d, 数据位 %d, 停止位%d, "));
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        AppendFormatted(text, channel, {i + 1, config.localPort[i]});
        text += config.workMode[i] != 0 ? client : server;
        text += remote;
        AppendDottedQuad(text, config.remoteIp[i]);
        AppendFormatted(text, remotePort, {config.remotePort[i]});
        AppendFormatted(text, uart, {config.baudRate[i], config.dataBits[i], config.stopBits[i]});
        text += ParityName(static_cast<uint8_t>(config.parity[i] & 0xFF));
        text += u"\r\n";
    }
    return text;
}

void ReportConfig(const ReplyContext& ctx) {
    const bool fromHistory = ctx.historyView != 0;
    ctx.out.ShowLogEntry(ConfigReportText(fromHistory ? ctx.history : ctx.live), fromHistory);
}
