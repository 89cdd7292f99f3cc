/*
 * Compares a configuration file with what a device reported and turns the differing fields into
 * ready-made command frames. MakePlan first refuses what cannot be applied or checked, then
 * collects the new values in one CommandValues and encodes a frame from it for each change, and
 * closes with a barrier query and a confirm. The commands are meant to be sent in list order, as
 * the later ones rely on the earlier. A refused plan carries a failure and no commands. The
 * remaining functions put steps, fields and frames into words for messages and output.
 */
#include "ctl/Plan.h"

#include <QStringList>
#include <algorithm>
#include <array>

#include "link/CommandFrame.h"

namespace ctl {

namespace {

Command Build(int code, int channel, Step step, const CommandValues& values) {
    uint8_t buf[CMD_BUF_SIZE];
    int32_t len = 0;
    // Channels count from 1 here and from 0 in the encoder, so channel 3 goes in as 2; a command
    // for the whole device passes 0.
    EncodeCommand(code, channel > 0 ? static_cast<unsigned>(channel - 1) : 0, values, buf, len);
    // Every frame quillet-ctl builds is known here; a longer one would overrun the record.
    if (len < 0 || len > kMaxCommandFrame) qFatal("command %d: a frame of %d bytes", code, len);
    Command cmd;
    cmd.code = static_cast<uint8_t>(code);
    cmd.channel = static_cast<uint8_t>(channel);
    cmd.kind = step;
    cmd.size = static_cast<uint8_t>(len);
    // qFatal does not return, so len is between 0 and 20 here and the frame fits into the record.
    std::copy(buf, buf + len, cmd.bytes);
    return cmd;
}

// The file names the field and the device does not hold that value.
bool Differs(const PartialConfig& file, const PartialConfig& device, int field) {
    // An empty optional is unequal to any held value, so a field the device did not report counts
    // as differing, while one the file leaves out does not.
    return file[field] && device[field] != file[field];
}

// The file's value where it names the field, else the device's.
std::optional<int64_t> Wanted(const PartialConfig& file, const PartialConfig& device, int field) {
    // Empty when neither side holds the field.
    return file[field] ? file[field] : device[field];
}

}  // namespace

std::vector<Difference> Differences(const PartialConfig& file, const PartialConfig& device) {
    std::vector<Difference> out;
    for (int i = 0; i < kFieldCount; ++i)
        if (Differs(file, device, i)) out.push_back({i, device[i], *file[i]});
    return out;
}

// Uses the same test as Differences, for callers that need to know which fields differ but not
// their values.
std::bitset<kFieldCount> DifferingFields(const PartialConfig& file, const PartialConfig& device) {
    std::bitset<kFieldCount> out;
    for (int i = 0; i < kFieldCount; ++i)
        if (Differs(file, device, i)) out.set(static_cast<size_t>(i));
    return out;
}

Plan MakePlan(const PartialConfig& file, const PartialConfig& device, PlanOptions options) {
    Plan plan;
    // Filled before the checks, so a plan that fails still tells what differs.
    plan.differences = Differences(file, device);
    const std::bitset<kFieldCount> differs = DifferingFields(file, device);
    const auto changed = [&](FieldKind kind, int channel = 0) {
        return differs.test(static_cast<size_t>(FieldIndex(kind, channel)));
    };

    // No command sets the work mode, so the first channel that differs ends the plan. This comes
    // before the test of unreported fields, so allowUnverified does not get a mode past it, even
    // one the device left unreported.
    for (int c = 1; c <= CHANNEL_COUNT; ++c) {
        if (!changed(FieldKind::WorkMode, c)) continue;
        const int field = FieldIndex(FieldKind::WorkMode, c);
        plan.failure = Failure{
            QStringLiteral("check"), c, 0,
            QStringLiteral("%1 is %2 on the device and %3 in the file; nothing sets the work mode")
                .arg(FieldName(field),
                     device[field] ? ValueText(field, *device[field]) : QStringLiteral("unknown"),
                     ValueText(field, *file[field]))};
        return plan;
    }

    // A device that does not report a field (the short block: channels 4 to 8, every serial
    // setting) cannot show that it took it, nor that it is already so: every run would send it.
    std::vector<int> unreported;
    for (const Difference& d : plan.differences)
        if (!d.device) unreported.push_back(d.field);
    if (!unreported.empty() && !options.allowUnverified) {
        plan.failure =
            Failure{QStringLiteral("check"), 0, 0,
                    QStringLiteral("the device does not report %1, so nothing can verify them; "
                                   "--unverified sends them anyway, and every run again")
                        .arg(FieldListText(unreported))};
        return plan;
    }
    // Reached with an empty list, or with fields the caller has agreed to send unverified.
    plan.unverified = std::move(unreported);

    // Shared by the commands below. Build encodes at once and keeps only the bytes, so values
    // filled in later do not alter frames already made.
    CommandValues values;
    std::vector<Command>& commands = plan.commands;
    for (int c = 1; c <= CHANNEL_COUNT; ++c) {
        const int i = c - 1;
        if (changed(FieldKind::LocalPort, c)) {
            values.localPort[i] = static_cast<uint32_t>(*file.at(FieldKind::LocalPort, c));
            commands.push_back(Build(CMD_SET_LOCAL_PORT, c, Step::SetLocalPort, values));
        }
        if (changed(FieldKind::RemotePort, c)) {
            values.remotePort[i] = static_cast<uint32_t>(*file.at(FieldKind::RemotePort, c));
            commands.push_back(Build(CMD_SET_REMOTE_PORT, c, Step::SetRemotePort, values));
        }
        if (changed(FieldKind::RemoteIp, c)) {
            values.remoteIp[i] = static_cast<uint32_t>(*file.at(FieldKind::RemoteIp, c));
            commands.push_back(Build(CMD_SET_REMOTE_IP, c, Step::SetRemoteIp, values));
        }
        // One command carries all four settings, so a change to one sends them all. A file that
        // names only 19200 baud for a device at 9600 8N1 sends 19200 with the device's own 8, N
        // and 1.
        if (changed(FieldKind::Baud, c) || changed(FieldKind::DataBits, c) ||
            changed(FieldKind::Parity, c) || changed(FieldKind::StopBits, c)) {
            const auto baud = Wanted(file, device, FieldIndex(FieldKind::Baud, c));
            const auto data = Wanted(file, device, FieldIndex(FieldKind::DataBits, c));
            const auto parity = Wanted(file, device, FieldIndex(FieldKind::Parity, c));
            const auto stop = Wanted(file, device, FieldIndex(FieldKind::StopBits, c));
            // A device that reported none of its serial settings gets here only with
            // allowUnverified, and then there is nothing to fill the gaps from.
            if (!baud || !data || !parity || !stop) {
                // Earlier channels may already have added commands; they go, because a failed plan
                // must not hold half of a change.
                plan.commands.clear();
                plan.failure =
                    Failure{QStringLiteral("check"), c, 0,
                            QStringLiteral("channel.%1.serial: the device did not report "
                                           "its serial settings, so the file must name "
                                           "all four of them")
                                .arg(c)};
                return plan;
            }
            // The frame takes selectors, not the plain numbers: 8 data bits become 1 and 7 become
            // 0, 1 stop bit becomes 0 and 2 become 1. Parity goes in unchanged.
            values.baudCode[i] = static_cast<uint8_t>(BaudCodeOfRate(*baud));
            values.dataSel[i] = static_cast<uint8_t>(*data - 7);
            values.paritySel[i] = static_cast<uint8_t>(*parity);
            values.stopSel[i] = static_cast<uint8_t>(*stop - 1);
            commands.push_back(Build(CMD_SET_SERIAL, c, Step::SetSerial, values));
        }
    }
    // The MAC is set and read back before the address command, after which the device may answer
    // at another address.
    if (changed(FieldKind::Mac)) {
        commands.push_back(SetMacCommand(*file.at(FieldKind::Mac)));
        commands.push_back(QueryMacCommand(Step::VerifyMac));
    }
    if (changed(FieldKind::Ip) || changed(FieldKind::Mask) || changed(FieldKind::Gateway)) {
        // One command carries all three; the device's values stand in for those not named.
        values.deviceIp = static_cast<uint32_t>(*Wanted(file, device, FieldIndex(FieldKind::Ip)));
        values.mask = static_cast<uint32_t>(*Wanted(file, device, FieldIndex(FieldKind::Mask)));
        values.gateway =
            static_cast<uint32_t>(*Wanted(file, device, FieldIndex(FieldKind::Gateway)));
        commands.push_back(Build(CMD_SET_IP, 0, Step::SetIp, values));
    }
    // The barrier follows real changes only. One changed port makes three commands, no difference
    // makes none, and no difference with storeAlways makes the confirm alone.
    if (!commands.empty()) commands.push_back(QueryConfigCommand(Step::Barrier));
    if (!commands.empty() || options.storeAlways) commands.push_back(ConfirmCommand());
    return plan;
}

// These names appear in the JSON, the dry-run lines and the failure messages, so renaming one
// changes what programs reading the output see.
QString StepName(Step step) {
    switch (step) {
        case Step::Query:
            return QStringLiteral("query");
        case Step::QueryMac:
            return QStringLiteral("query-mac");
        case Step::VerifyMac:
            return QStringLiteral("verify-mac");
        case Step::Barrier:
            return QStringLiteral("barrier");
        case Step::SetLocalPort:
            return QStringLiteral("set-local-port");
        case Step::SetRemotePort:
            return QStringLiteral("set-remote-port");
        case Step::SetRemoteIp:
            return QStringLiteral("set-remote-ip");
        case Step::SetSerial:
            return QStringLiteral("set-serial");
        case Step::SetMac:
            return QStringLiteral("set-mac");
        case Step::SetIp:
            return QStringLiteral("set-ip");
        case Step::Confirm:
            return QStringLiteral("confirm");
    }
    return {};
}

int Command::replyCode() const {
    return ReplyCodeFor(code);
}

Command QueryConfigCommand(Step step) {
    return Build(CMD_QUERY_CONFIG, 0, step, {});
}

Command QueryMacCommand(Step step) {
    return Build(CMD_QUERY_MAC, 0, step, {});
}

Command SetMacCommand(int64_t mac) {
    CommandValues values;
    MacBytes(mac, values.macToSet);
    return Build(CMD_SET_MAC, 0, Step::SetMac, values);
}

Command ConfirmCommand() {
    return Build(CMD_CONFIRM_CONFIG, 0, Step::Confirm, {});
}

QString FieldListText(const std::vector<int>& fields) {
    QStringList out;
    // Per channel, one bit per kind of channel field the list holds, in field order.
    std::array<unsigned, CHANNEL_COUNT + 1> kinds{};
    // WorkMode is the first kind of channel field and becomes bit 0. The channel kinds have to
    // follow it without gaps, since the loop below turns bit numbers back into kinds.
    const int first = static_cast<int>(FieldKind::WorkMode);
    for (int field : fields) {
        const Field f = FieldAt(field);
        // Fields of the device itself are written at once and so come ahead of the channel groups.
        if (f.channel == 0)
            out << FieldName(field);
        else
            kinds[f.channel] |= 1u << (static_cast<int>(f.kind) - first);
    }
    const auto bit = [&](FieldKind kind) { return 1u << (static_cast<int>(kind) - first); };
    const unsigned all = (1u << kChannelFieldCount) - 1;
    const unsigned serial = bit(FieldKind::Baud) | bit(FieldKind::DataBits) |
                            bit(FieldKind::Parity) | bit(FieldKind::StopBits);
    for (int c = 1; c <= CHANNEL_COUNT; ++c) {
        const unsigned mine = kinds[c];
        // Zero means the list holds nothing for this channel, or an earlier channel's group has
        // already taken it in.
        if (mine == 0) continue;
        // Every channel with the same fields joins this one, as runs: "1-3,5".
        QStringList runs;
        // With the same fields in channels 1, 2, 3 and 5, `from` 1 stretches `to` to 3 and gives
        // "1-3", 4 is passed over and 5 stands alone: "channel.1-3,5". The channels taken are
        // cleared so that the outer loop does not list them again.
        for (int from = c; from <= CHANNEL_COUNT; ++from) {
            if (kinds[from] != mine) continue;
            int to = from;
            while (to < CHANNEL_COUNT && kinds[to + 1] == mine) ++to;
            for (int i = from; i <= to; ++i) kinds[i] = 0;
            runs << (to == from ? QString::number(from)
                                : QStringLiteral("%1-%2").arg(from).arg(to));
            // The loop's own step then continues just behind the run.
            from = to;
        }
        const QString prefix = QStringLiteral("channel.") + runs.join(u',');
        if (mine == all) {
            out << prefix;
            continue;
        }
        for (int k = 0; k < kChannelFieldCount; ++k) {
            const auto kind = static_cast<FieldKind>(first + k);
            if (!(mine & bit(kind))) continue;
            // A full set of serial fields shrinks to one ".serial", written when Baud comes up and
            // skipped for the other three. An incomplete set is listed by its single names.
            if ((mine & serial) == serial && IsSerialField(kind)) {
                if (kind == FieldKind::Baud) out << prefix + QStringLiteral(".serial");
                continue;
            }
            // The name without its "channel.1".
            out << prefix + FieldName(FieldIndex(kind, 1)).mid(9);
        }
    }
    return out.join(QLatin1String(", "));
}

// toHex writes two digits per byte and puts the space only between bytes, so there is none at the
// end.
QString FrameText(const QByteArray& frame) {
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

}  // namespace ctl
