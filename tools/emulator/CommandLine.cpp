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
    QString listenText = QStringLiteral("127.0.0.1");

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
            arg == QLatin1String("--chunk") || arg == QLatin1String("--delay") ||
            arg == QLatin1String("--seed") || arg == QLatin1String("--close-after");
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
            listenText = value;
        } else if (arg == QLatin1String("--state")) {
            if (value.isEmpty()) {
                if (error) *error = QStringLiteral("--state needs a file name");
                return false;
            }
            o.stateFile = value;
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

    if (!result.listenAddress.setAddress(listenText)) {
        if (error)
            *error = QStringLiteral("--listen needs an IP address, not '%1'").arg(listenText);
        return false;
    }
    if (!result.listenAddress.isLoopback() && !o.allowRemote) {
        if (error)
            *error = QStringLiteral(
                         "refusing to listen on %1: not a loopback address (add --allow-remote "
                         "to listen there)")
                         .arg(listenText);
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
        "  --listen ADDR      listen on ADDR:65530 (default 127.0.0.1; loopback only)\n"
        "  --allow-remote     allow an ADDR outside 127.0.0.0/8 and ::1\n"
        "  --state FILE       keep the stored configuration in FILE across restarts\n"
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
