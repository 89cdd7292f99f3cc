#include "bridge/Options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "files/Files.h"

namespace bridge {

namespace {

constexpr int64_t kMaxConfigBytes = 1024 * 1024;

bool ParseAddress(const QString& text, QHostAddress& out) {
    QHostAddress a;
    if (!a.setAddress(text) || a.protocol() != QAbstractSocket::IPv4Protocol) return false;
    out = a;
    return true;
}

bool ParsePort(const QString& text, uint16_t& out) {
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || v == 0 || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// "ADDR:CHANNEL".
bool ParseTarget(const QString& text, BridgeSpec& spec, QString& error) {
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    const int channel = colon < 0 ? 0 : text.mid(colon + 1).toInt(&ok);
    if (colon < 0 || !ok || !ParseAddress(text.left(colon), spec.device) || channel < 1 ||
        channel > 8) {
        error = QStringLiteral("'%1' is not DEVICE:CHANNEL (an IPv4 address and 1 to 8)").arg(text);
        return false;
    }
    spec.channel = channel;
    return true;
}

// "[ADDR:]PORT"; the address defaults to 127.0.0.1.
bool ParseRfc(const QString& text, BridgeSpec& spec, QString& error) {
    const qsizetype colon = text.lastIndexOf(u':');
    QHostAddress address(QHostAddress::LocalHost);
    if ((colon >= 0 && !ParseAddress(text.left(colon), address)) ||
        !ParsePort(text.mid(colon + 1), spec.rfcPort)) {
        error = QStringLiteral("'%1' is not [ADDR:]PORT").arg(text);
        return false;
    }
    spec.rfcAddress = address;
    return true;
}

bool Check(std::vector<BridgeSpec>& specs, QString& error) {
    QSet<QString> names, rfc, ptys;
    for (const BridgeSpec& s : specs) {
        if ((s.rfcPort != 0) == !s.ptyPath.isEmpty()) {
            error = QStringLiteral("%1: give one endpoint, --rfc2217 or --pty").arg(s.Name());
            return false;
        }
        if (names.contains(s.Name())) {
            error = QStringLiteral("%1 is bridged twice").arg(s.Name());
            return false;
        }
        names.insert(s.Name());
        const QString port = QStringLiteral("%1:%2").arg(s.rfcAddress.toString()).arg(s.rfcPort);
        if (s.rfcPort != 0 && rfc.contains(port)) {
            error = QStringLiteral("%1: RFC 2217 port %2 is taken by another bridge")
                        .arg(s.Name(), port);
            return false;
        }
        rfc.insert(port);
        if (!s.ptyPath.isEmpty() && ptys.contains(s.ptyPath)) {
            error =
                QStringLiteral("%1: pty %2 is taken by another bridge").arg(s.Name(), s.ptyPath);
            return false;
        }
        ptys.insert(s.ptyPath);
    }
    if (specs.empty()) {
        error = QStringLiteral("no bridge given");
        return false;
    }
    return true;
}

}  // namespace

bool ParseConfig(const QByteArray& json, bool store, std::vector<BridgeSpec>& out, QString& error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (doc.isNull()) {
        error = QStringLiteral("not JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return false;
    }
    const QJsonObject top = doc.object();
    for (const QString& key : top.keys()) {
        if (key != QLatin1String("bridges") && key != QLatin1String("store") &&
            key != QLatin1String("$schema")) {
            error = QStringLiteral("unknown member '%1'").arg(key);
            return false;
        }
    }
    if (!doc.isObject() || !top.value(QLatin1String("bridges")).isArray()) {
        error = QStringLiteral("an object with an array 'bridges' is expected");
        return false;
    }
    if (top.contains(QLatin1String("store"))) {
        if (!top.value(QLatin1String("store")).isBool()) {
            error = QStringLiteral("'store' is not true or false");
            return false;
        }
        store = store || top.value(QLatin1String("store")).toBool();
    }
    const QJsonArray bridges = top.value(QLatin1String("bridges")).toArray();
    for (qsizetype i = 0; i < bridges.size(); ++i) {
        const QString where = QStringLiteral("bridges[%1]").arg(i);
        if (!bridges[i].isObject()) {
            error = where + QStringLiteral(": not an object");
            return false;
        }
        const QJsonObject o = bridges[i].toObject();
        BridgeSpec spec;
        spec.store = store;
        const auto fail = [&](const QString& why) {
            error = where + QStringLiteral(": ") + why;
            return false;
        };
        for (const QString& key : o.keys()) {
            const QJsonValue v = o.value(key);
            if (key == QLatin1String("device")) {
                if (!ParseAddress(v.toString(), spec.device))
                    return fail(QStringLiteral("'device' is not an IPv4 address"));
            } else if (key == QLatin1String("channel")) {
                const int c = v.toInt(0);
                if (!v.isDouble() || c < 1 || c > 8 || v.toDouble() != c)
                    return fail(QStringLiteral("'channel' is not 1 to 8"));
                spec.channel = c;
            } else if (key == QLatin1String("rfc2217")) {
                QString text = v.isDouble() ? QString::number(v.toInt()) : v.toString();
                if (!v.isDouble() && !v.isString()) text.clear();
                if (!ParseRfc(text, spec, error))
                    return fail(QStringLiteral("'rfc2217': ") + error);
            } else if (key == QLatin1String("pty")) {
                if (!v.isString() || v.toString().isEmpty())
                    return fail(QStringLiteral("'pty' is not a path"));
                spec.ptyPath = v.toString();
            } else if (key == QLatin1String("listen")) {
                if (!ParseAddress(v.toString(), spec.listen))
                    return fail(QStringLiteral("'listen' is not an IPv4 address"));
            } else if (key == QLatin1String("store") || key == QLatin1String("takeover")) {
                if (!v.isBool()) return fail(QStringLiteral("'%1' is not true or false").arg(key));
                (key == QLatin1String("store") ? spec.store : spec.takeover) =
                    v.toBool() || (key == QLatin1String("store") && store);
            } else {
                return fail(QStringLiteral("unknown member '%1'").arg(key));
            }
        }
        if (spec.channel == 0 || spec.device.isNull())
            return fail(QStringLiteral("'device' and 'channel' are required"));
        out.push_back(spec);
    }
    return Check(out, error);
}

bool ParseOptions(const QStringList& args, Options& options, QString& error, bool& usage) {
    usage = true;
    BridgeSpec spec;
    QString target, config;
    bool store = false, anySingle = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool hasValue = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(u'=')) {
            value = arg.mid(arg.indexOf(u'=') + 1);
            arg = arg.left(arg.indexOf(u'='));
            hasValue = true;
        }
        const auto next = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            value = args[++i];
            return true;
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            options.help = true;
            return true;
        } else if (arg == QLatin1String("--version")) {
            options.version = true;
            return true;
        } else if (arg == QLatin1String("--rfc2217")) {
            if (!next() || !ParseRfc(value, spec, error)) return false;
            anySingle = true;
        } else if (arg == QLatin1String("--pty")) {
            if (!next()) return false;
            if (value.isEmpty()) {
                error = QStringLiteral("--pty needs a path");
                return false;
            }
            spec.ptyPath = value;
            anySingle = true;
        } else if (arg == QLatin1String("--listen")) {
            if (!next()) return false;
            if (!ParseAddress(value, spec.listen)) {
                error = QStringLiteral("'%1' is not an IPv4 address").arg(value);
                return false;
            }
            anySingle = true;
        } else if (arg == QLatin1String("--config")) {
            if (!next()) return false;
            config = value;
        } else if (arg == QLatin1String("--store")) {
            store = true;
        } else if (arg == QLatin1String("--takeover")) {
            spec.takeover = true;
            anySingle = true;
        } else if (arg.startsWith(u'-')) {
            error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        } else if (target.isEmpty()) {
            target = arg;
        } else {
            error = QStringLiteral("one DEVICE:CHANNEL only; many go in a --config file");
            return false;
        }
    }
    if (!config.isEmpty()) {
        if (!target.isEmpty() || anySingle) {
            error = QStringLiteral("--config takes no DEVICE:CHANNEL nor its options");
            return false;
        }
        files::ReadOptions ro;
        ro.limit = kMaxConfigBytes;
        const files::ReadResult r = files::ReadFile(config, ro);
        usage = false;
        if (!r.ok()) {
            error = QStringLiteral("%1: %2").arg(config, r.reason);
            return false;
        }
        if (!ParseConfig(r.bytes, store, options.bridges, error)) {
            error = QStringLiteral("%1: %2").arg(config, error);
            return false;
        }
        return true;
    }
    if (target.isEmpty()) {
        error = QStringLiteral("no DEVICE:CHANNEL given");
        return false;
    }
    if (!ParseTarget(target, spec, error)) return false;
    spec.store = store;
    options.bridges.push_back(spec);
    return Check(options.bridges, error);
}

QString HelpText() {
    return QStringLiteral(
        "Usage: quillet-bridge DEVICE:CHANNEL (--rfc2217 [ADDR:]PORT | --pty PATH) [OPTION]...\n"
        "  or:  quillet-bridge --config FILE [--store]\n"
        "Put a channel of an eight-channel serial-to-Ethernet device server on this host as a\n"
        "serial port: an RFC 2217 (Telnet COM port) server or a pseudo-terminal. A program's\n"
        "line settings become the channel's serial settings on the device.\n"
        "\n"
        "  DEVICE:CHANNEL        the device's IPv4 address and the channel, 1 to 8\n"
        "  --rfc2217 [ADDR:]PORT serve RFC 2217 on ADDR:PORT (ADDR defaults to 127.0.0.1);\n"
        "                        one client at a time\n"
        "  --pty PATH            a pseudo-terminal, its slave reachable through the symbolic\n"
        "                        link PATH (made and removed by the bridge)\n"
        "  --listen ADDR         for a client-mode channel: the address on which the bridge\n"
        "                        takes the device's call (default 0.0.0.0, all of this host's)\n"
        "  --takeover            a second RFC 2217 client replaces the first (default: it is\n"
        "                        refused)\n"
        "  --store               confirm each settings change (command 17), so that the device\n"
        "                        keeps it; by default only its working configuration changes\n"
        "  --config FILE         the bridges of a JSON file (many channels, many devices)\n"
        "  -h, --help            print this help and exit\n"
        "      --version         print the version and exit\n"
        "\n"
        "The bridge reads the channel's work mode and ports from the device: it connects to a\n"
        "server-mode channel's local port, and listens on a client-mode channel's remote port\n"
        "for the device's call (from the device's address only). It never changes the ports or\n"
        "the remote IP. RFC 2217 SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE are\n"
        "sent to the device (command 4) and answered with the value the device then has; a\n"
        "value it cannot take is answered with the current one. On the pseudo-terminal, a\n"
        "program's baud rate and stop bits are passed on; a pty cannot carry data bits or\n"
        "parity (use RFC 2217 for those).\n"
        "\n"
        "When the device goes away the endpoint stays; the bridge connects again, at most 5 s\n"
        "apart, and puts the program's settings back. Each change of state is one line on\n"
        "stderr. SIGTERM or SIGINT ends it cleanly and removes the links.\n"
        "\n"
        "Exit status: 0 after SIGTERM or SIGINT; 1 when an endpoint cannot be opened or the\n"
        "configuration file is wrong; 2 for bad usage.\n");
}

}  // namespace bridge
