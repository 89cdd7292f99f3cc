#include "emulator/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <functional>
#include <limits>

#include "cmdline/UsageText.h"
#include "emulator/SerialLine.h"

namespace {

// Accepts base 10 only, so "0x10" fails, as do negative numbers and values above maxValue. `out`
// is left alone on failure.
bool TakeNumber(const QString& option, const QString& text, qint64 maxValue, qint64& out,
                QString* error) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v < 0 || v > maxValue) {
        if (error)
            *error = QStringLiteral("%1 needs a number from 0 to %2, not '%3'")
                         .arg(option)
                         .arg(maxValue)
                         .arg(text);
        return false;
    }
    out = v;
    return true;
}

// An address or an IPv4 range FIRST-LAST, appended to `out`.
bool TakeListen(const QString& text, bool allowRemote, QList<QHostAddress>& out, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const qsizetype dash = text.indexOf(u'-');
    QList<QHostAddress> addresses;
    if (dash < 0) {
        const QHostAddress a(text);
        if (a.isNull())
            return fail(QStringLiteral("--listen needs an IP address, not '%1'").arg(text));
        addresses.append(a);
    } else {
        // Both ends must be IPv4, because the range is counted and expanded as 32-bit numbers.
        const QHostAddress first(text.left(dash));
        const QHostAddress last(text.mid(dash + 1));
        if (first.protocol() != QAbstractSocket::IPv4Protocol ||
            last.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(
                QStringLiteral("--listen needs a range of IPv4 addresses FIRST-LAST, not '%1'")
                    .arg(text));
        // Has to precede the size check: the subtraction there is unsigned and would wrap to a
        // huge count for a reversed range.
        if (last.toIPv4Address() < first.toIPv4Address())
            return fail(QStringLiteral("--listen range '%1' ends before it starts").arg(text));
        // Bounds one range before it is expanded. The difference is one less than the count, hence
        // >=.
        if (last.toIPv4Address() - first.toIPv4Address() >= kMaxListenAddresses)
            return fail(QStringLiteral("--listen range '%1' has more than %2 addresses")
                            .arg(text)
                            .arg(kMaxListenAddresses));
        for (quint32 v = first.toIPv4Address(); v <= last.toIPv4Address(); ++v)
            addresses.append(QHostAddress(v));
    }
    for (const QHostAddress& a : addresses) {
        // Applies to each address of a range, so one outside loopback refuses the whole option.
        if (!a.isLoopback() && !allowRemote)
            return fail(QStringLiteral("refusing to listen on %1: not a loopback address (add "
                                       "--allow-remote to listen there)")
                            .arg(a.toString()));
        // `out` gathers the addresses of all --listen options, so this also finds an overlap
        // between two ranges, and the limit below covers the total. Addresses accepted before a
        // failure stay in `out`, which is the parser's local result and is then dropped.
        if (out.contains(a))
            return fail(QStringLiteral("--listen %1 is given twice").arg(a.toString()));
        if (out.size() >= kMaxListenAddresses)
            return fail(
                QStringLiteral("--listen: more than %1 addresses").arg(kMaxListenAddresses));
        out.append(a);
    }
    return true;
}

// One option as both the parser and the help text see it. The name has no dashes; valueName
// decides whether the parser expects a value.
struct OptionText {
    const char* name;
    const char* valueName;  // nullptr for a flag
    const char* help;       // lines after the first continue the text below it
};

const OptionText kOptions[] = {
    {"listen", "ADDR",
     "listen on ADDR:65530 (default 127.0.0.1); may be\n"
     "repeated, and ADDR may be a range FIRST-LAST such\n"
     "as 127.0.9.1-127.0.9.250"},
    {"allow-remote", nullptr, "allow an ADDR outside 127.0.0.0/8 and ::1"},
    {"state", "FILE",
     "keep the stored configuration in FILE\n"
     "(one address only)"},
    {"state-dir", "DIR",
     "keep each device's stored configuration in\n"
     "DIR/ADDR.state"},
    {"chunk", "N", "write replies in pieces of N bytes"},
    {"delay", "MS", "hold every reply back MS milliseconds"},
    {"garbage", nullptr, "send random bytes other than FA before each reply"},
    {"seed", "N", "seed of the garbage (default 1)"},
    {"short-block", nullptr, "answer queries with the 72-byte three-channel block"},
    {"fail-changes", nullptr, "send the failure notice (226) after each change reply"},
    {"chip-id", nullptr, "send the chip id (119) when a client connects"},
    {"ack", nullptr, "send an acknowledgement (121) after each answer"},
    {"mac-fail", nullptr, "refuse set-MAC (68 with a byte other than 0x45)"},
    {"close-after", "N", "close the connection after N commands"},
    {"move-on-ip", nullptr,
     "after answering command 1, close the connections and\n"
     "listen on the new device IP instead (loopback only\n"
     "unless --allow-remote; else the device stays)"},
    {"silent", nullptr, "accept commands and never answer"},
    {"no-read", nullptr, "stop reading from the socket"},
    {"serial-line", "CH=LINE",
     "the serial peer of channel CH (1-8) is set to\n"
     "LINE, BAUD-DATA-PARITY-STOP such as\n"
     "115200-8-none-1; its bytes are garbled while the\n"
     "channel's settings differ (repeatable)"},
    {"serial-pty", "DIR",
     "a pseudo-terminal on the serial side of each\n"
     "channel instead of a loopback plug, linked\n"
     "from DIR/ADDR-chN"},
    {"no-pacing", nullptr, "move channel bytes unpaced (for benchmarks)"},
    {"verbose", nullptr,
     "print one line per frame received and sent,\nand what happens on each channel"},
};

}  // namespace

bool ParseDeviceCommandLine(const QStringList& arguments, DeviceCommandLine& out, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser.addOption(
        QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")}));
    for (const OptionText& entry : kOptions) {
        QCommandLineOption option(QLatin1String(entry.name));
        if (entry.valueName) option.setValueName(QLatin1String(entry.valueName));
        parser.addOption(option);
    }
    const QStringList withProgram = QStringList{QStringLiteral("quillet-device")} + arguments;
    if (!parser.parse(withProgram)) return fail(cmdline::ParseError(parser, withProgram));
    if (!parser.positionalArguments().isEmpty())
        return fail(cmdline::UnexpectedArgument(parser.positionalArguments().first()));

    DeviceCommandLine result;
    result.help = parser.isSet(QStringLiteral("help"));
    result.version = parser.isSet(QStringLiteral("version"));
    if (result.help || result.version) {
        out = result;
        return true;
    }

    EmulatorOptions& o = result.options;
    const struct {
        const char* name;
        bool EmulatorOptions::*field;
    } flags[] = {
        {"garbage", &EmulatorOptions::garbage},
        {"short-block", &EmulatorOptions::shortBlock},
        {"fail-changes", &EmulatorOptions::failChanges},
        {"chip-id", &EmulatorOptions::chipId},
        {"ack", &EmulatorOptions::ack},
        {"mac-fail", &EmulatorOptions::macFail},
        {"silent", &EmulatorOptions::silent},
        {"no-read", &EmulatorOptions::noRead},
        {"verbose", &EmulatorOptions::verbose},
        {"allow-remote", &EmulatorOptions::allowRemote},
        {"move-on-ip", &EmulatorOptions::moveOnIp},
        {"no-pacing", &EmulatorOptions::noPacing},
    };
    for (const auto& flag : flags) o.*flag.field = parser.isSet(QLatin1String(flag.name));

    constexpr qint64 kMaxInt = std::numeric_limits<int>::max();
    const struct {
        const char* name;
        qint64 maxValue;
        std::function<void(qint64)> take;
    } numbers[] = {
        {"chunk", kMaxInt, [&](qint64 v) { o.chunk = static_cast<int>(v); }},
        {"delay", kMaxInt, [&](qint64 v) { o.delayMs = static_cast<int>(v); }},
        {"close-after", kMaxInt, [&](qint64 v) { o.closeAfter = static_cast<int>(v); }},
        {"seed", std::numeric_limits<uint32_t>::max(),
         [&](qint64 v) { o.seed = static_cast<uint32_t>(v); }},
    };
    for (const auto& number : numbers) {
        const QString name = QLatin1String(number.name);
        if (!parser.isSet(name)) continue;
        qint64 v = 0;
        // The last of several counts, as with most programs.
        if (!TakeNumber(QStringLiteral("--") + name, parser.value(name), number.maxValue, v, error))
            return false;
        number.take(v);
    }

    if (parser.isSet(QStringLiteral("state"))) {
        o.stateFile = parser.value(QStringLiteral("state"));
        if (o.stateFile.isEmpty()) return fail(QStringLiteral("--state needs a file name"));
    }
    if (parser.isSet(QStringLiteral("state-dir"))) {
        result.stateDir = parser.value(QStringLiteral("state-dir"));
        if (result.stateDir.isEmpty())
            return fail(QStringLiteral("--state-dir needs a directory name"));
    }
    for (const QString& text : parser.values(QStringLiteral("serial-line"))) {
        static const QRegularExpression form(QStringLiteral("^([1-8])=(.+)$"));
        const QRegularExpressionMatch m = form.match(text);
        const std::optional<uint8_t> settings =
            m.hasMatch() ? emulator::ParseLineSettings(m.captured(2)) : std::nullopt;
        if (!settings)
            return fail(QStringLiteral("--serial-line needs CH=BAUD-DATA-PARITY-STOP such as "
                                       "3=115200-8-none-1, not '%1'")
                            .arg(text));
        o.serialLines.insert(m.captured(1).toInt(), *settings);
    }
    if (parser.isSet(QStringLiteral("serial-pty"))) {
        o.serialPtyDir = parser.value(QStringLiteral("serial-pty"));
        if (o.serialPtyDir.isEmpty())
            return fail(QStringLiteral("--serial-pty needs a directory name"));
    }
    const QStringList listenTexts = parser.values(QStringLiteral("listen"));
    if (!listenTexts.isEmpty()) {
        result.listenAddresses.clear();
        for (const QString& text : listenTexts) {
            if (!TakeListen(text, o.allowRemote, result.listenAddresses, error)) return false;
        }
    }
    if (!o.stateFile.isEmpty() && !result.stateDir.isEmpty())
        return fail(QStringLiteral("--state and --state-dir exclude each other"));
    if (!o.stateFile.isEmpty() && result.listenAddresses.size() > 1)
        return fail(QStringLiteral(
            "--state keeps one device's state; use --state-dir with several addresses"));
    out = result;
    return true;
}

QString DeviceUsageText() {
    // Laid out as help2man reads it: a usage line, a description, option lines with their text
    // from column 25, and sections headed by a line ending in a colon.
    constexpr qsizetype kTextColumn = 24;
    QString text = QStringLiteral(
        "Usage: quillet-device [options]\n"
        "Emulates the eight-channel serial-to-Ethernet device server on TCP port 65530.\n"
        "\n"
        "Each listen address is a device of its own, with its own working and stored\n"
        "configuration; the other options apply to every device.\n"
        "\n"
        "Each of a device's eight channels carries data: in server mode it listens on\n"
        "the device's address and its local port, in client mode it dials its remote IP\n"
        "and port (loopback only, unless --allow-remote). Its serial side is a loopback\n"
        "plug, or a pseudo-terminal with --serial-pty, paced at the line's rate.\n"
        "\n"
        "Options:\n");
    const auto addLine = [&](QString left, const char* help) {
        left.prepend(QStringLiteral("  "));
        if (left.size() > kTextColumn - 2) {
            text += left + u'\n';
            left.clear();
        }
        for (const QString& part : QString::fromLatin1(help).split(u'\n')) {
            text += left.leftJustified(kTextColumn, u' ') + part + u'\n';
            left.clear();
        }
    };
    for (const OptionText& entry : kOptions) {
        QString left = QStringLiteral("--") + QLatin1String(entry.name);
        if (entry.valueName) left += u'=' + QLatin1String(entry.valueName);
        addLine(left, entry.help);
    }
    addLine(QStringLiteral("-h, --help"), cmdline::kHelpOptionText);
    addLine(QStringLiteral("-v, --version"), cmdline::kVersionOptionText);
    text += QStringLiteral(
        "\n"
        "An option's value follows it as the next argument or after '='; '--' ends the\n"
        "options.\n"
        "\n"
        "Exit status:\n"
        "  0  stopped by SIGINT or SIGTERM, or --help or --version\n"
        "  1  an address cannot be listened on, or a state file cannot be used\n"
        "  2  bad usage\n"
        "\n"
        "Examples:\n"
        "  quillet-device --listen 127.0.1.7 --state dev.txt --verbose\n"
        "  quillet-device --listen 127.0.9.1-127.0.9.250 --state-dir fleet\n"
        "  quillet-device --chunk 3 --garbage --seed 42\n");
    return text;
}
