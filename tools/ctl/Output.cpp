/*
 * Renders device results in two forms, JSON objects and lines of text, and counts them for a
 * closing summary. Both forms lean on the same small helpers, which turn a value the device did
 * not report into null or "-". The text functions test r.ok early: a failed result goes to
 * FailureText, which reads r.failure, while the show and scan lines read r.before of a good one. A
 * Tally takes results one at a time through Add, which also reads its kind, so the kind has to be
 * set before the first result. Add leaves the device total, the elapsed time and the interrupted
 * flag to its owner.
 */
#include "ctl/Output.h"

#include <QHash>
#include <QJsonArray>
#include <QStringList>

namespace ctl {

namespace {

// A default QJsonValue is null, so the key stays in the object and a reader can tell "not known"
// from an empty configuration.
QJsonValue OrNull(const std::optional<PartialConfig>& config) {
    return config ? QJsonValue(ToJson(*config)) : QJsonValue();
}

// Goes through the same field formatter as the text output, so a MAC is spelled alike in both.
QJsonValue MacJson(const std::optional<int64_t>& mac) {
    return mac ? QJsonValue(ValueText(FieldIndex(FieldKind::Mac), *mac)) : QJsonValue();
}

// The planned commands are most of those sent: each is made once (a fleet's results are made
// on the thread that serves the devices).
QJsonArray Commands(const std::vector<Command>& commands, QHash<QByteArray, QJsonObject>& made) {
    QJsonArray out;
    for (const Command& c : commands) {
        // The step is part of the key because one frame can serve two steps: a configuration query
        // is built alike as "query" and as "barrier", and its JSON differs in the step name. With
        // the frame alone as key, the second would be shown under the first one's name.
        const QByteArray key = c.step().toLatin1() + c.frame();
        auto it = made.find(key);
        if (it == made.end()) it = made.insert(key, CommandJson(c));
        out.append(*it);
    }
    return out;
}

// Channel 0 means the step belongs to no channel and code 0 that no command was in flight, so both
// become null rather than a number that looks real.
QJsonValue FailureJson(const std::optional<Failure>& f) {
    if (!f) return QJsonValue();
    return QJsonObject{
        {QStringLiteral("step"), f->step},
        {QStringLiteral("channel"), f->channel > 0 ? QJsonValue(f->channel) : QJsonValue()},
        {QStringLiteral("code"), f->code > 0 ? QJsonValue(f->code) : QJsonValue()},
        {QStringLiteral("reason"), f->reason},
    };
}

QJsonArray FieldNames(const std::vector<int>& fields) {
    QJsonArray out;
    for (int field : fields) out.append(FieldName(field));
    return out;
}

// Channel 0 picks a field of the device itself, such as its address; 1 and up pick a channel's
// field.
QString Value(const PartialConfig& config, FieldKind kind, int channel = 0) {
    const int field = FieldIndex(kind, channel);
    return config[field] ? ValueText(field, *config[field]) : QStringLiteral("-");
}

// "9600 8N1", or "-" when the device did not report it.
QString SerialText(const PartialConfig& config, int channel) {
    const auto& baud = config.at(FieldKind::Baud, channel);
    const auto& data = config.at(FieldKind::DataBits, channel);
    const auto& parity = config.at(FieldKind::Parity, channel);
    const auto& stop = config.at(FieldKind::StopBits, channel);
    // A missing parity alone does not blank the whole setting: 9600 baud, 8 data bits and 1 stop
    // bit without a parity print as "9600 8?1". Parity 1 gives O, 2 gives E and another reported
    // value N.
    if (!baud || !data || !stop) return QStringLiteral("-");
    const QChar p = !parity ? u'?' : *parity == 1 ? u'O' : *parity == 2 ? u'E' : u'N';
    return QStringLiteral("%1 %2%3%4").arg(*baud).arg(*data).arg(p).arg(*stop);
}

}  // namespace

// The frame is given as spaced hex text, the same as in the dry-run lines, and channel 0 as null.
QJsonObject CommandJson(const Command& command) {
    return {
        {QStringLiteral("code"), command.code},
        {QStringLiteral("step"), command.step()},
        {QStringLiteral("channel"),
         command.channel > 0 ? QJsonValue(command.channel) : QJsonValue()},
        {QStringLiteral("frame"), FrameText(command.frame())},
    };
}

QJsonObject DeviceJson(const DeviceResult& r, const QString& command) {
    QHash<QByteArray, QJsonObject> made;
    // Made ahead of the object below so that `made` is already filled when the sent commands are
    // looked up; a sent command that was not planned gets its object at that point.
    const QJsonArray planned = Commands(r.planned, made);
    QJsonArray differences;
    // Only the device side can be null. A difference exists only for a field the file names, so
    // its file value is there to print.
    for (const Difference& d : r.differences()) {
        differences.append(QJsonObject{
            {QStringLiteral("field"), FieldName(d.field)},
            {QStringLiteral("device"), d.device ? ValueJson(d.field, *d.device) : QJsonValue()},
            {QStringLiteral("file"), ValueJson(d.field, d.file)},
        });
    }
    // Each key is written whatever the outcome, with null where there is nothing to tell, so a
    // program can read failed, dry-run and finished devices in the same way.
    return {
        {QStringLiteral("type"), QStringLiteral("device")},
        {QStringLiteral("command"), command},
        {QStringLiteral("address"), r.task.address},
        {QStringLiteral("new_address"),
         r.newAddress.isEmpty() ? QJsonValue() : QJsonValue(r.newAddress)},
        {QStringLiteral("result"), r.ok ? QStringLiteral("ok") : QStringLiteral("failed")},
        {QStringLiteral("changed"), r.changed()},
        {QStringLiteral("dry_run"), r.task.dryRun},
        {QStringLiteral("commands"), Commands(r.sent, made)},
        {QStringLiteral("command_count"), static_cast<int>(r.sent.size())},
        {QStringLiteral("planned"), planned},
        {QStringLiteral("differences"), differences},
        {QStringLiteral("failure"), FailureJson(r.failure)},
        {QStringLiteral("unstored"), r.unstored},
        {QStringLiteral("unverified"), FieldNames(r.unverified)},
        {QStringLiteral("before"), OrNull(r.before)},
        {QStringLiteral("stored"), OrNull(r.stored)},
        {QStringLiteral("mac"), MacJson(r.mac)},
    };
}

QJsonObject ScanJson(const DeviceResult& r) {
    // Decided by the configuration and not by r.ok, so a failed result that holds one still shows
    // its address and summary. Note that "address" is the one scanned, while "ip" is what the
    // device's configuration says.
    const bool known = r.before.has_value();
    return {
        {QStringLiteral("type"), QStringLiteral("device")},
        {QStringLiteral("command"), QStringLiteral("scan")},
        {QStringLiteral("address"), r.task.address},
        {QStringLiteral("result"), r.ok ? QStringLiteral("ok") : QStringLiteral("failed")},
        {QStringLiteral("mac"), MacJson(r.mac)},
        {QStringLiteral("ip"), known ? QJsonValue(Value(*r.before, FieldKind::Ip)) : QJsonValue()},
        {QStringLiteral("summary"),
         known ? QJsonValue(ChannelSummary(*r.before, r.blockChannels)) : QJsonValue()},
        {QStringLiteral("configuration"), OrNull(r.before)},
        {QStringLiteral("failure"), FailureJson(r.failure)},
    };
}

// Call it only for a result whose failure is set; it is read without a test. Each piece fills its
// own literal and is then appended, so a percent sign in the reason is not taken for a place
// marker.
QString FailureText(const DeviceResult& r) {
    const Failure& f = *r.failure;
    QString text = QStringLiteral("failed commands=%1 step=%2").arg(r.sent.size()).arg(f.step);
    if (f.channel > 0) text += QStringLiteral(" channel=%1").arg(f.channel);
    text += QStringLiteral(": ") + f.reason;
    // A new address that was not reached leaves open where the device answers, hence "probably".
    // Once it has been reached, the hint is left out.
    if (!r.newAddress.isEmpty() && !r.reachedNewAddress)
        text += QStringLiteral("; the device is probably at %1 now").arg(r.newAddress);
    // The command offered names the new address whenever there is one, even if it was not reached,
    // since that is where the device is expected after the change.
    if (r.unstored)
        text += QStringLiteral("; changes sent but not stored; run: quillet-ctl store ") +
                (r.newAddress.isEmpty() ? r.task.address : r.newAddress);
    return text;
}

// The cases are tested in a fixed order: a failure hides everything else, a diff comes before the
// dry run, and only a real run reaches the last part. Each case ends its own lines with '\n'.
QString DeviceText(const DeviceResult& r, SummaryKind kind) {
    // "127.0.0.5 -> 127.0.0.9" for a device that moved to its new address.
    const QString a = r.newAddress.isEmpty()
                          ? r.task.address
                          : r.task.address + QStringLiteral(" -> ") + r.newAddress;
    if (!r.ok) return a + u' ' + FailureText(r) + u'\n';
    QString out;
    if (kind == SummaryKind::Differing) {
        // A line reads from the device's value to the file's, the direction in which apply would
        // change it. A port of 4001 on the device and 5001 in the file ends in "4001 -> 5001"; an
        // unreported value shows as "?".
        for (const Difference& d : r.differences())
            out += QStringLiteral("%1 %2: %3 -> %4\n")
                       .arg(a, FieldName(d.field),
                            d.device ? ValueText(d.field, *d.device) : QStringLiteral("?"),
                            ValueText(d.field, d.file));
        // No lines means no differences, and the device still gets one line saying so.
        return out.isEmpty() ? a + QStringLiteral(" same\n") : out;
    }
    // Built once for both the dry run and the real run, and empty when there is nothing to say.
    // Job::Store drops the part about sending the fields again.
    const QString unverified =
        r.unverified.empty()
            ? QString()
            : QStringLiteral("unverified: %1 (the device does not report them%2)")
                  .arg(FieldListText(r.unverified),
                       r.task.job == Job::Store ? QString()
                                                : QStringLiteral("; every run sends them again"));
    // The count covers the closing commands as well. One changed local port gives "would send 3",
    // followed by indented lines for set-local-port, barrier and confirm.
    if (r.task.dryRun) {
        if (r.planned.empty()) return a + QStringLiteral(" would send nothing\n");
        out = QStringLiteral("%1 would send %2\n").arg(a).arg(r.planned.size());
        for (const Command& c : r.planned)
            out +=
                QStringLiteral("  %1%2: %3\n")
                    .arg(c.step(),
                         c.channel > 0 ? QStringLiteral(" channel %1").arg(c.channel) : QString(),
                         FrameText(c.frame()));
        if (!unverified.isEmpty()) out += QStringLiteral("  ") + unverified + u'\n';
        return out;
    }
    out = QStringLiteral("%1 ok commands=%2 ").arg(a).arg(r.sent.size());
    // Store is tested first, so its line says "stored" whatever changed() returns. For an
    // unchanged device r.stored makes the distinction, because a plan with storeAlways sends the
    // confirm even when no field differs.
    if (r.task.job == Job::Store)
        out += QStringLiteral("stored");
    else if (r.changed())
        out += QStringLiteral("changed");
    else
        out += r.stored ? QStringLiteral("unchanged, stored") : QStringLiteral("unchanged");
    if (!unverified.isEmpty()) out += QStringLiteral("; ") + unverified;
    return out + u'\n';
}

QString ShowText(const DeviceResult& r) {
    if (!r.ok) return r.task.address + u' ' + FailureText(r) + u'\n';
    // A good result has to carry the configuration it read, as it is used from here on without a
    // test.
    const PartialConfig& c = *r.before;
    QString out;
    const auto row = [&](const char* name, const QString& value) {
        // A negative width pads on the right, so "mac" and "gateway" both fill eight columns and
        // the values line up.
        out += QStringLiteral("%1 %2\n").arg(QLatin1String(name), -8).arg(value);
    };
    row("address", r.task.address);
    row("mac", r.mac ? ValueText(FieldIndex(FieldKind::Mac), *r.mac) : QStringLiteral("-"));
    row("ip", Value(c, FieldKind::Ip));
    row("mask", Value(c, FieldKind::Mask));
    row("gateway", Value(c, FieldKind::Gateway));
    out += u'\n';
    const QString format = QStringLiteral("%1 %2 %3 %4 %5 %6\n");
    // The header and the channel rows share the format but repeat the widths, so a width has to be
    // changed in both places. 15 holds the longest dotted address and 5 the highest port, 65535.
    out += format.arg(QStringLiteral("channel"), -7)
               .arg(QStringLiteral("mode"), -6)
               .arg(QStringLiteral("local"), -5)
               .arg(QStringLiteral("remote-ip"), -15)
               .arg(QStringLiteral("remote"), -6)
               .arg(QStringLiteral("serial"));
    // Runs over all channels and not just the reported ones, so the table keeps its shape; the
    // others show "-" in their columns.
    for (int ch = 1; ch <= CHANNEL_COUNT; ++ch) {
        out += format.arg(ch, -7)
                   .arg(Value(c, FieldKind::WorkMode, ch), -6)
                   .arg(Value(c, FieldKind::LocalPort, ch), -5)
                   .arg(Value(c, FieldKind::RemoteIp, ch), -15)
                   .arg(Value(c, FieldKind::RemotePort, ch), -6)
                   .arg(SerialText(c, ch));
    }
    // Explains those dashes: with a block of 3 channels the note reads "channels 1 to 3 only".
    if (r.blockChannels < CHANNEL_COUNT)
        out += QStringLiteral("(the device reported channels 1 to %1 only)\n").arg(r.blockChannels);
    return out;
}

QString ChannelSummary(const PartialConfig& config, int channels) {
    int servers = 0;
    QStringList serials;
    for (int ch = 1; ch <= channels; ++ch) {
        // Mode 0 is a server. An empty optional does not equal 0, so the clients, found by
        // subtraction, are all channels not reported as servers.
        if (config.at(FieldKind::WorkMode, ch) == 0) ++servers;
        // Keeps each distinct setting once, in order of first use: channels at 9600 8N1, 115200
        // 8N1 and 9600 8N1 again give "9600 8N1 / 115200 8N1". Unreported ones add nothing.
        const QString s = SerialText(config, ch);
        if (s != QLatin1String("-") && !serials.contains(s)) serials << s;
    }
    QString text = QStringLiteral("%1 channels, %2 server %3 client")
                       .arg(channels)
                       .arg(servers)
                       .arg(channels - servers);
    if (!serials.isEmpty()) text += QStringLiteral(", ") + serials.join(QLatin1String(" / "));
    return text;
}

// The first column is the address scanned and the third the one in the device's configuration, so
// a mismatch between them is visible.
QString ScanText(const DeviceResult& r) {
    if (!r.ok) return r.task.address + u' ' + FailureText(r) + u'\n';
    return QStringLiteral("%1 %2 %3 %4\n")
        .arg(r.task.address,
             r.mac ? ValueText(FieldIndex(FieldKind::Mac), *r.mac) : QStringLiteral("-"),
             Value(*r.before, FieldKind::Ip), ChannelSummary(*r.before, r.blockChannels));
}

void Tally::Add(const DeviceResult& r) {
    // These three counts come before the outcome is looked at, so a device that was changed and
    // then failed appears under both changed and failed.
    commandCount += static_cast<int>(r.sent.size());
    if (r.changed()) ++changed;
    if (r.differing.any()) ++differing;
    // An address that did not connect lands in exactly one of the scan counts and returns, which
    // keeps ok and failed for the devices that did connect.
    if (kind == SummaryKind::Scan && r.reach != DeviceResult::Reach::Connected) {
        // Ctrl+C while connecting: the address was not scanned.
        if (r.failure && r.failure->step == QLatin1String("interrupted")) {
            ++notStarted;
            return;
        }
        switch (r.reach) {
            case DeviceResult::Reach::Refused:
                ++refused;
                break;
            case DeviceResult::Reach::TimedOut:
                ++timedOut;
                break;
            case DeviceResult::Reach::Unreachable:
                ++unreachable;
                break;
            // Takes the remaining ways a connection can fail, so no scanned address drops out of
            // the sums.
            default:
                ++otherErrors;
                break;
        }
        return;
    }
    // Outside a scan each result ends here as ok or failed, and Add does not touch notStarted.
    if (r.ok)
        ++ok;
    else
        ++failed;
}

QJsonObject SummaryJson(const Tally& t) {
    // Seconds are rounded to thousandths, the precision of the text summary: 1.23456 becomes 1235
    // and then 1.235.
    QJsonObject o{
        {QStringLiteral("type"), QStringLiteral("summary")},
        {QStringLiteral("command"), t.command},
        {QStringLiteral("devices"), t.devices},
        {QStringLiteral("ok"), t.ok},
        {QStringLiteral("failed"), t.failed},
        {QStringLiteral("not_started"), t.notStarted},
        {QStringLiteral("changed"), t.changed},
        {QStringLiteral("differing"), t.differing},
        {QStringLiteral("command_count"), t.commandCount},
        {QStringLiteral("interrupted"), t.interrupted},
        {QStringLiteral("seconds"), qRound(t.seconds * 1000) / 1000.0},
    };
    // Only a scan's summary has these keys. "found" repeats "ok", since an address counts as found
    // once its device connected and gave a good result.
    if (t.kind == SummaryKind::Scan) {
        o.insert(QStringLiteral("found"), t.ok);
        o.insert(QStringLiteral("refused"), t.refused);
        o.insert(QStringLiteral("timed_out"), t.timedOut);
        o.insert(QStringLiteral("unreachable"), t.unreachable);
        o.insert(QStringLiteral("other_errors"), t.otherErrors);
    }
    return o;
}

namespace {

// "1 device", "2 devices"
QString Count(int n, const char* one, const char* many) {
    // Only 1 takes the first form, so zero reads "0 devices". It serves verbs too: "1 differs", "2
    // differ".
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

QString SummaryText(const Tally& t) {
    const QString time = QString::number(t.seconds, 'f', 3) + QStringLiteral(" s");
    if (t.kind == SummaryKind::Scan) {
        // The four usual counts are shown even at zero, the rarer ones below only when they
        // occurred: "summary: scan 254 addresses: 3 found, 0 failed, 10 refused, 241 timed out;
        // 2.500 s".
        QString counts = QStringLiteral("%1 found, %2 failed, %3 refused, %4 timed out")
                             .arg(t.ok)
                             .arg(t.failed)
                             .arg(t.refused)
                             .arg(t.timedOut);
        if (t.unreachable > 0) counts += QStringLiteral(", %1 unreachable").arg(t.unreachable);
        if (t.otherErrors > 0)
            counts += QStringLiteral(", ") + Count(t.otherErrors, "other error", "other errors");
        if (t.notStarted > 0) counts += QStringLiteral(", %1 not started").arg(t.notStarted);
        return QStringLiteral("summary: scan %1: %2; %3\n")
            .arg(Count(t.devices, "address", "addresses"), counts, time);
    }
    // With the parts added below, an apply reads "summary: apply 3 devices: 2 ok, 1 failed, 0 not
    // started; 1 changed; 7 commands; 1.235 s".
    QString counts = QStringLiteral("%1 ok, %2 failed, %3 not started")
                         .arg(t.ok)
                         .arg(t.failed)
                         .arg(t.notStarted);
    if (t.kind == SummaryKind::Differing)
        counts += QStringLiteral("; ") + Count(t.differing, "differs", "differ");
    if (t.kind == SummaryKind::Changed) counts += QStringLiteral("; %1 changed").arg(t.changed);
    return QStringLiteral("summary: %1 %2: %3; %4; %5\n")
        .arg(t.command, Count(t.devices, "device", "devices"), counts,
             Count(t.commandCount, "command", "commands"), time);
}

}  // namespace ctl
