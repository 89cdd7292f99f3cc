#include "emulator/CommandLine.h"

#include <limits>

namespace {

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
        const QHostAddress first(text.left(dash));
        const QHostAddress last(text.mid(dash + 1));
        if (first.protocol() != QAbstractSocket::IPv4Protocol ||
            last.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(
                QStringLiteral("--listen needs a range of IPv4 addresses FIRST-LAST, not '%1'")
                    .arg(text));
        if (last.toIPv4Address() < first.toIPv4Address())
            return fail(QStringLiteral("--listen range '%1' ends before it starts").arg(text));
        if (last.toIPv4Address() - first.toIPv4Address() >= kMaxListenAddresses)
            return fail(QStringLiteral("--listen range '%1' has more than %2 addresses")
                            .arg(text)
                            .arg(kMaxListenAddresses));
        for (quint32 v = first.toIPv4Address(); v <= last.toIPv4Address(); ++v)
            addresses.append(QHostAddress(v));
    }
    for (const QHostAddress& a : addresses) {
        if (!a.isLoopback() && !allowRemote)
            return fail(QStringLiteral("refusing to listen on %1: not a loopback address (add "
                                       "--allow-remote to listen there)")
                            .arg(a.toString()));
        if (out.contains(a))
            return fail(QStringLiteral("--listen %1 is given twice").arg(a.toString()));
        if (out.size() >= kMaxListenAddresses)
            return fail(
                QStringLiteral("--listen: more than %1 addresses").arg(kMaxListenAddresses));
        out.append(a);
    }
    return true;
}

}  // namespace

bool ParseDeviceCommandLine(const QStringList& arguments, DeviceCommandLine& out, QString* error) {
    DeviceCommandLine result;
    EmulatorOptions& o = result.options;
    const struct {
        const char* name;
        bool EmulatorOptions::*field;
    } flags[] = {
        {"--garbage", &EmulatorOptions::garbage},
        {"--short-block", &EmulatorOptions::shortBlock},
        {"--fail-changes", &EmulatorOptions::failChanges},
        {"--chip-id", &EmulatorOptions::chipId},
        {"--ack", &EmulatorOptions::ack},
        {"--mac-fail", &EmulatorOptions::macFail},
        {"--silent", &EmulatorOptions::silent},
        {"--no-read", &EmulatorOptions::noRead},
        {"--verbose", &EmulatorOptions::verbose},
        {"--allow-remote", &EmulatorOptions::allowRemote},
    };
    constexpr qint64 kMaxInt = std::numeric_limits<int>::max();
    QStringList listenTexts;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.help = true;
            continue;
        }
        bool isFlag = false;
        for (const auto& flag : flags) {
            if (arg == QLatin1String(flag.name)) {
                o.*flag.field = true;
                isFlag = true;
            }
        }
        if (isFlag) continue;

        const bool takesValue =
            arg == QLatin1String("--listen") || arg == QLatin1String("--state") ||
            arg == QLatin1String("--state-dir") || arg == QLatin1String("--chunk") ||
            arg == QLatin1String("--delay") || arg == QLatin1String("--seed") ||
            arg == QLatin1String("--close-after");
        if (!takesValue) {
            if (error) *error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        }
        if (i + 1 >= arguments.size()) {
            if (error) *error = QStringLiteral("%1 needs a value").arg(arg);
            return false;
        }
        const QString value = arguments[++i];
        qint64 n = 0;
        if (arg == QLatin1String("--listen")) {
            listenTexts.append(value);
        } else if (arg == QLatin1String("--state")) {
            if (value.isEmpty()) {
                if (error) *error = QStringLiteral("--state needs a file name");
                return false;
            }
            o.stateFile = value;
        } else if (arg == QLatin1String("--state-dir")) {
            if (value.isEmpty()) {
                if (error) *error = QStringLiteral("--state-dir needs a directory name");
                return false;
            }
            result.stateDir = value;
        } else if (arg == QLatin1String("--seed")) {
            if (!TakeNumber(arg, value, std::numeric_limits<uint32_t>::max(), n, error))
                return false;
            o.seed = static_cast<uint32_t>(n);
        } else {
            if (!TakeNumber(arg, value, kMaxInt, n, error)) return false;
            const int v = static_cast<int>(n);
            if (arg == QLatin1String("--chunk")) o.chunk = v;
            if (arg == QLatin1String("--delay")) o.delayMs = v;
            if (arg == QLatin1String("--close-after")) o.closeAfter = v;
        }
    }

    if (!listenTexts.isEmpty()) {
        result.listenAddresses.clear();
        // --allow-remote may come after the addresses it allows.
        for (const QString& text : listenTexts) {
            if (!TakeListen(text, o.allowRemote, result.listenAddresses, error)) return false;
        }
    }
    if (!o.stateFile.isEmpty() && !result.stateDir.isEmpty()) {
        if (error) *error = QStringLiteral("--state and --state-dir exclude each other");
        return false;
    }
    if (!o.stateFile.isEmpty() && result.listenAddresses.size() > 1) {
        if (error)
            *error = QStringLiteral(
                "--state keeps one device's state; use --state-dir with several addresses");
        return false;
    }
    out = result;
    return true;
}

QString DeviceUsageText() {
    return QStringLiteral(
        "Usage: quillet-device [options]\n"
        "Emulates the eight-channel serial-to-Ethernet device server on TCP port 65530.\n"
        "\n"
        "  --listen ADDR      listen on ADDR:65530 (default 127.0.0.1; loopback only);\n"
        "                     may be repeated, ADDR may be a range such as\n"
        "                     127.0.9.1-127.0.9.250; each address is a device of its own\n"
        "  --allow-remote     allow an ADDR outside 127.0.0.0/8 and ::1\n"
        "  --state FILE       keep the stored configuration in FILE across restarts\n"
        "                     (one address only)\n"
        "  --state-dir DIR    keep each device's stored configuration in DIR/ADDR.state\n"
        "  --chunk N          write replies in pieces of N bytes\n"
        "  --delay MS         hold every reply back MS milliseconds\n"
        "  --garbage          random bytes other than FA before each reply\n"
        "  --seed N           seed of the garbage (default 1)\n"
        "  --short-block      answer queries with the 72-byte three-channel block\n"
        "  --fail-changes     send the failure notice (226) after each change reply\n"
        "  --chip-id          send the chip id (119) when a client connects\n"
        "  --ack              send an acknowledgement (121) after each answer\n"
        "  --mac-fail         refuse set-MAC (68 with a byte other than 0x45)\n"
        "  --close-after N    close the connection after N commands\n"
        "  --silent           accept commands and never answer\n"
        "  --no-read          stop reading from the socket\n"
        "  --verbose          print one line per frame received and sent\n"
        "  --help             show this text\n");
}
