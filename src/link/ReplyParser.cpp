#include "link/ReplyParser.h"

#include <QCoreApplication>
#include <cstring>

#include "link/ByteOrder.h"
#include "link/Codecs.h"

namespace {

// The texts one read leaves to be shown, kept undecoded until the read is done: each output
// shows only the last thing a read gives it, so only that is formatted.
struct ReadOutcome {
    // A reply whose text is a message (header and payload, 16 bytes at most), or none.
    struct Message {
        bool set = false;
        uint8_t frame[16] = {};
    };
    using Status = ReplyEffect::Status;

    bool passRan = false;  // a pass emptied the message text
    Message message;       // what the message text holds after the last pass
    ReplyEffect::Log log = ReplyEffect::LOG_NONE;
    Message logBody;             // LOG_REPLY: the message the entry shows
    bool reportHistory = false;  // LOG_REPORT: the history header
    DeviceConfig report;         // LOG_REPORT: the record as it was reported
    Status status = ReplyEffect::STATUS_NONE;
    bool macChanged = false;
    uint8_t mac[6] = {};
};

// The reply texts are the source texts of translation context "ReplyParser".
QString Tr(const char* source) {
    // Without a matching translation Qt returns the source text itself. The context name must
    // match the one in the QT_TRANSLATE_NOOP marks.
    return QCoreApplication::translate("ReplyParser", source);
}

// `source` translated, then filled in as a printf format.
template <typename... Args>
QString Format(const char* source, Args... args) {
    // A translation must keep the same conversions in the same order, because printf arguments are
    // not checked against a format chosen at run time.
    return QString::asprintf(qUtf8Printable(Tr(source)), args...);
}

QString MessageText(const ReadOutcome::Message& message) {
    return message.set ? ReplyText(message.frame) : QString();
}

// Compares all 16 bytes, including leftovers of a longer earlier frame behind a short one. A
// needless mismatch only costs formatting the text a second time.
bool SameMessage(const ReadOutcome::Message& a, const ReadOutcome::Message& b) {
    return a.set == b.set && std::memcmp(a.frame, b.frame, sizeof a.frame) == 0;
}

// One frame's part of the read's outcome: the record and the notice at once, the texts kept.
void Decode(const ReplyFrame& frame, ReplyContext& ctx, ReadOutcome& outcome) {
    const ReplyEffect e = ApplyReply(frame, ctx.live);
    if (e.notice) ctx.out.PostNotice(e.noticeKind, e.channel);
    if (e.message) {
        outcome.message.set = true;
        std::memcpy(outcome.message.frame, frame.bytes, 4u + frame.bytes[3]);
    }
    if (e.log == ReplyEffect::LOG_REPLY) {
        outcome.log = ReplyEffect::LOG_REPLY;
        outcome.logBody = outcome.message;
    } else if (e.log == ReplyEffect::LOG_REPORT) {
        outcome.log = ReplyEffect::LOG_REPORT;
        outcome.reportHistory = ctx.historyView != 0;
        if (!outcome.reportHistory) outcome.report = ctx.live;
    }
    if (e.status != ReplyEffect::STATUS_NONE) outcome.status = e.status;
    if (e.macChanged) {
        std::memcpy(outcome.mac, frame.payload(), MAC_REPLY_LENGTH);
        outcome.macChanged = true;
    }
}

// Runs `each` after every frame of `frames`, with the outcome as the read has it so far.
template <typename Each>
void DecodeFrames(const ReplyFrames& frames, ReplyContext& ctx, ReadOutcome& outcome, Each each) {
    if (frames.passes() == 0) return;
    outcome.passRan = true;
    // Each pass starts with an empty message text.
    int pass = -1;
    for (const ReplyFrame frame : frames) {
        if (frame.pass != pass) {
            outcome.message.set = false;
            pass = frame.pass;
        }
        Decode(frame, ctx, outcome);
        each(outcome);
    }
    if (pass != frames.passes() - 1) outcome.message.set = false;
}

void ShowReadOutcome(const ReadOutcome& outcome, ReplyContext& ctx) {
    if (outcome.passRan) ctx.message = MessageText(outcome.message);
    if (outcome.macChanged) ctx.out.SetMacText(FormatMac(outcome.mac));
    if (outcome.status != ReplyEffect::STATUS_NONE)
        ctx.out.SetStatusText(ReplyStatusText(outcome.status));
    if (outcome.log == ReplyEffect::LOG_REPLY) {
        // Mostly the entry shows the message itself, formatted just above.
        const bool same = outcome.passRan && SameMessage(outcome.logBody, outcome.message);
        ctx.out.ShowLogEntry(same ? ctx.message : MessageText(outcome.logBody), false);
    } else if (outcome.log == ReplyEffect::LOG_REPORT) {
        ctx.out.ShowLogEntry(ConfigReportText(outcome.reportHistory ? ctx.history : outcome.report),
                             outcome.reportHistory);
    }
}

}  // namespace

void ParseReplies(ReplyAssembler& assembler, const uint8_t* recvArea, int32_t count,
                  ReplyContext& ctx) {
    // The record and the notices first, the texts once the read is done.
    ReadOutcome outcome;
    DecodeFrames(assembler.Take(recvArea, count), ctx, outcome, [](const ReadOutcome&) {});
    ShowReadOutcome(outcome, ctx);
}

void ShowEachReply(const ReplyFrames& frames, DeviceConfig& live, LinkOutput& out) {
    const DeviceConfig noHistory;
    const uint8_t liveView = 0;
    QString message;
    ReplyContext ctx{live, noHistory, liveView, message, out};
    ReadOutcome outcome;
    DecodeFrames(frames, ctx, outcome, [&](ReadOutcome& sofar) {
        ShowReadOutcome(sofar, ctx);
        sofar.log = ReplyEffect::LOG_NONE;
        sofar.status = ReplyEffect::STATUS_NONE;
        sofar.macChanged = false;
    });
}

QString ReplyText(const uint8_t* frame) {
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

QString ReplyStatusText(ReplyEffect::Status status) {
    switch (status) {
        case ReplyEffect::STATUS_MAC_SET:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser", "MAC地址修改成功"));
        case ReplyEffect::STATUS_MAC_NOT_SET:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser", "MAC地址修改失败"));
        case ReplyEffect::STATUS_DEVICE_FAILED:
            return Tr(QT_TRANSLATE_NOOP("ReplyParser", "设备配置失败！"));
        default:
            return QString();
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
        // Any other % stays as plain text, as does a %d left over when the numbers run out. There
        // is no %% escape. Numbers are taken in order, so a translation must not reorder them.
        if (templ[at + 1] != u'd' || next == numbers.end()) continue;
        out.append(templ.mid(run, at - run));
        // Enough for the longest value: 19 digits and a minus sign.
        char16_t digits[20];
        char16_t* const end = std::end(digits);
        char16_t* first = end;
        const int64_t n = *next++;
        // Negating in unsigned arithmetic also works for the smallest int64_t, which has no
        // positive counterpart.
        uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        do {
            *--first = static_cast<char16_t>(u'0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (n < 0) *--first = u'-';
        out.append(QStringView(first, end - first));
        // Moves at onto the d and run behind it: for a %d at 0, at becomes 1 and run becomes 2.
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
