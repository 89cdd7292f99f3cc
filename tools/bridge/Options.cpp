/*
 * Turns the command line, or the JSON file that --config names, into a list of bridge setups.
 * ParseOptions() lets the Qt parser split the arguments, answers help and version first, then
 * either hands the file's bytes to ParseConfig() or fills a single setup from the options. Both
 * ways share the small parsers for addresses and ports and end in Check(), which judges the setups
 * one by one and against each other. On false the reason is in `error`, and what has been filled
 * in by then is not to be used. HelpText() describes the same parser that ParseOptions() runs.
 */
#include "bridge/Options.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "cmdline/UsageText.h"
#include "files/Files.h"

namespace bridge {

namespace {

// 1 MiB (1,048,576 bytes), handed to ReadFile() as the limit for the --config file.
constexpr int64_t kMaxConfigBytes = 1024 * 1024;

// Takes IPv4 literals only; host names and IPv6 addresses are refused. `out` changes only on
// success. Empty text fails too, which is how ParseConfig() catches a JSON value that is not a
// string.
bool ParseAddress(const QString& text, QHostAddress& out) {
    QHostAddress a;
    if (!a.setAddress(text) || a.protocol() != QAbstractSocket::IPv4Protocol) return false;
    out = a;
    return true;
}

// Port 0 is refused because rfcPort == 0 means "no RFC 2217 endpoint" to Check().
bool ParsePort(const QString& text, uint16_t& out) {
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || v == 0 || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// "ADDR:CHANNEL".
bool ParseTarget(const QString& text, BridgeSetup& setup, QString& error) {
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    // Without a colon the channel is 0 and `ok` stays false; the test below then stops before it
    // calls left(-1).
    const int channel = colon < 0 ? 0 : text.mid(colon + 1).toInt(&ok);
    if (colon < 0 || !ok || !ParseAddress(text.left(colon), setup.device) || channel < 1 ||
        channel > 8) {
        error = QStringLiteral("'%1' is not DEVICE:CHANNEL (an IPv4 address and 1 to 8)").arg(text);
        return false;
    }
    setup.channel = channel;
    return true;
}

// "[ADDR:]PORT"; the address defaults to 127.0.0.1.
bool ParseRfc(const QString& text, BridgeSetup& setup, QString& error) {
    const qsizetype colon = text.lastIndexOf(u':');
    QHostAddress address(QHostAddress::LocalHost);
    if ((colon >= 0 && !ParseAddress(text.left(colon), address)) ||
        !ParsePort(text.mid(colon + 1), setup.rfcPort)) {
        error = QStringLiteral("'%1' is not [ADDR:]PORT").arg(text);
        return false;
    }
    setup.rfcAddress = address;
    return true;
}

// Expects setups whose single values are already parsed, and looks for what only shows in the
// whole: the choice of endpoint, and names, ports or paths used twice. The first conflict found is
// the one reported, against the later of the two bridges.
bool Check(std::vector<BridgeSetup>& setups, QString& error) {
    QSet<QString> names, rfc, ptys;
    for (const BridgeSetup& s : setups) {
        // True when both endpoints are given and also when neither is, so exactly one passes.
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
        // A pty bridge puts its port 0 in here too. That does no harm, as the lookup above skips
        // port 0; the empty paths that RFC 2217 bridges add to `ptys` are passed over the same
        // way.
        rfc.insert(port);
        if (!s.ptyPath.isEmpty() && ptys.contains(s.ptyPath)) {
            error =
                QStringLiteral("%1: pty %2 is taken by another bridge").arg(s.Name(), s.ptyPath);
            return false;
        }
        ptys.insert(s.ptyPath);
    }
    // Reached with an empty 'bridges' array, for which the loops have nothing to refuse.
    if (setups.empty()) {
        error = QStringLiteral("no bridge given");
        return false;
    }
    return true;
}

}  // namespace

// `store` comes in as the command line's --store and is the default for each bridge. Setups are
// appended to `out` as they are read, so a failure at bridges[2] leaves the first two in it.
bool ParseConfig(const QByteArray& json, bool store, std::vector<BridgeSetup>& out,
                 QString& error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (doc.isNull()) {
        error = QStringLiteral("not JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return false;
    }
    // For a document that is an array, object() is empty, so the member loop finds nothing and the
    // isObject() test below gives the message.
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
        // The settings can only add up: "store": false in the file does not cancel --store.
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
        BridgeSetup setup;
        setup.store = store;
        // Puts the bridge's position before the reason and returns false, so that a caller can
        // leave with one `return fail(...)`.
        const auto fail = [&](const QString& why) {
            error = where + QStringLiteral(": ") + why;
            return false;
        };
        for (const QString& key : o.keys()) {
            const QJsonValue v = o.value(key);
            if (key == QLatin1String("device")) {
                if (!ParseAddress(v.toString(), setup.device))
                    return fail(QStringLiteral("'device' is not an IPv4 address"));
            } else if (key == QLatin1String("channel")) {
                // toInt(0) gives 0 for a value that is not a whole number, so 1.5 and "3" both
                // fail the range test.
                const int c = v.toInt(0);
                if (!v.isDouble() || c < 1 || c > 8 || v.toDouble() != c)
                    return fail(QStringLiteral("'channel' is not 1 to 8"));
                setup.channel = c;
            } else if (key == QLatin1String("rfc2217")) {
                QString text = v.isDouble() ? QString::number(v.toInt()) : v.toString();
                if (!v.isDouble() && !v.isString()) text.clear();
                // ParseRfc() writes its own reason to `error`. The argument of fail() is built
                // from it before fail() overwrites it, giving "bridges[0]: 'rfc2217': '0' is not
                // [ADDR:]PORT".
                if (!ParseRfc(text, setup, error))
                    return fail(QStringLiteral("'rfc2217': ") + error);
            } else if (key == QLatin1String("pty")) {
                if (!v.isString() || v.toString().isEmpty())
                    return fail(QStringLiteral("'pty' is not a path"));
                setup.ptyPath = v.toString();
            } else if (key == QLatin1String("listen")) {
                if (!ParseAddress(v.toString(), setup.listen))
                    return fail(QStringLiteral("'listen' is not an IPv4 address"));
            } else if (key == QLatin1String("store") || key == QLatin1String("takeover")) {
                // One branch serves both flags. For 'store' the inherited value is or-ed in, so a
                // bridge can turn storing on but not off; 'takeover' takes the file's value alone.
                if (!v.isBool()) return fail(QStringLiteral("'%1' is not true or false").arg(key));
                (key == QLatin1String("store") ? setup.store : setup.takeover) =
                    v.toBool() || (key == QLatin1String("store") && store);
            } else {
                return fail(QStringLiteral("unknown member '%1'").arg(key));
            }
        }
        // Tested after the loop, since the members may come in any order. Channel 0 and a null
        // address stand for "not given"; neither can come out of the branches above.
        if (setup.channel == 0 || setup.device.isNull())
            return fail(QStringLiteral("'device' and 'channel' are required"));
        out.push_back(setup);
    }
    return Check(out, error);
}

namespace {

// The options, in the order the help lists them.
struct OptionSet {
    // The last argument names the option's value, and having one is what makes the option take a
    // value. Those without it, such as takeover and store, are plain flags.
    QCommandLineOption rfc2217{QStringLiteral("rfc2217"),
                               QStringLiteral("serve RFC 2217 on ADDR:PORT (ADDR defaults to "
                                              "127.0.0.1); one client at a time"),
                               QStringLiteral("[ADDR:]PORT")};
    QCommandLineOption pty{QStringLiteral("pty"),
                           QStringLiteral("a pseudo-terminal, its slave reachable through the "
                                          "symbolic link PATH (made and removed by the bridge)"),
                           QStringLiteral("PATH")};
    QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("for a client-mode channel: the address on which the bridge takes the "
                       "device's call (default 0.0.0.0, all of this host's)"),
        QStringLiteral("ADDR")};
    QCommandLineOption takeover{
        QStringLiteral("takeover"),
        QStringLiteral("a second RFC 2217 client replaces the first (default: it is refused)")};
    QCommandLineOption store{QStringLiteral("store"),
                             QStringLiteral("confirm each settings change (command 17), so that "
                                            "the device keeps it; by default only its working "
                                            "configuration changes")};
    QCommandLineOption config{
        QStringLiteral("config"),
        QStringLiteral("the bridges of a JSON file (many channels, many devices)"),
        QStringLiteral("FILE")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QLatin1String(cmdline::kHelpOptionText)};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QLatin1String(cmdline::kVersionOptionText)};
};

// Shown to users, so it has to follow the code: the pty sentence, for example, matches
// CheckTermios(), which passes on speed and stop bits only.
const char kDescription[] =
    "  or:  quillet-bridge [options] --config FILE\n"
    "Put a channel of an eight-channel serial-to-Ethernet device server on this host\n"
    "as a serial port: an RFC 2217 (Telnet COM port) server or a pseudo-terminal. A\n"
    "program's line settings become the channel's serial settings on the device.\n"
    "DEVICE:CHANNEL goes with one of --rfc2217 and --pty; a --config file gives each\n"
    "of its bridges its own.\n"
    "\n"
    "The bridge reads the channel's work mode and ports from the device: it connects\n"
    "to a server-mode channel's local port, and listens on a client-mode channel's\n"
    "remote port for the device's call (from the device's address only). It never\n"
    "changes the ports or the remote IP. RFC 2217 SET-BAUDRATE, SET-DATASIZE,\n"
    "SET-PARITY and SET-STOPSIZE are sent to the device (command 4) and answered with\n"
    "the value the device then has; a value it cannot take is answered with the\n"
    "current one. On the pseudo-terminal, a program's baud rate and stop bits are\n"
    "passed on; a pty cannot carry data bits or parity (use RFC 2217 for those).\n"
    "\n"
    "When the device goes away the endpoint stays; the bridge connects again, at most\n"
    "5 s apart, and puts the program's settings back. Each change of state is one\n"
    "line on stderr. SIGTERM or SIGINT ends it cleanly and removes the links.";

// Status 1 and 2 correspond to the `usage` flag that ParseOptions() hands back with an error.
const char kMoreHelp[] =
    "\n"
    "Exit status:\n"
    "  0  stopped by SIGTERM or SIGINT, or --help or --version\n"
    "  1  an endpoint cannot be opened, or the configuration file is wrong\n"
    "  2  bad usage\n"
    "\n"
    "Examples:\n"
    "  quillet-bridge 192.168.1.200:1 --rfc2217 7001\n"
    "  quillet-bridge 192.168.1.200:2 --pty /run/quillet-bridge/ttyQ2\n"
    "  quillet-bridge --config /etc/quillet/bridges.json\n";

// Shared by ParseOptions() and HelpText(), so the help lists just the options that are accepted.
// The order of the list here is the order in the help.
void SetUp(QCommandLineParser& parser, const OptionSet& o) {
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addPositionalArgument(
        QStringLiteral("DEVICE:CHANNEL"),
        QStringLiteral("the device's IPv4 address and the channel, 1 to 8"));
    parser.addOptions(
        {o.rfc2217, o.pty, o.listen, o.takeover, o.store, o.config, o.help, o.version});
}

}  // namespace

bool ParseOptions(const QStringList& args, Options& options, QString& error, bool& usage) {
    usage = true;
    OptionSet o;
    QCommandLineParser parser;
    SetUp(parser, o);
    // QCommandLineParser takes the first entry for the program's name and skips it; without this
    // one the first real argument would be lost.
    const QStringList withProgram = QStringList{QStringLiteral("quillet-bridge")} + args;
    if (!parser.parse(withProgram)) {
        error = cmdline::ParseError(parser, withProgram);
        return false;
    }
    // Help and version are answered before the remaining checks, so `--help` works beside an
    // otherwise incomplete command line. An unknown option has already failed in parse().
    if (parser.isSet(o.help)) {
        options.help = true;
        return true;
    }
    if (parser.isSet(o.version)) {
        options.version = true;
        return true;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        error = cmdline::UnexpectedArgument(positional[1]);
        return false;
    }
    // Each option once: a second value would silently win over the first.
    for (const QCommandLineOption* option : {&o.rfc2217, &o.pty, &o.listen, &o.config}) {
        if (parser.values(*option).size() > 1) {
            error = QStringLiteral("option '--%1' is given twice").arg(option->names().first());
            return false;
        }
    }
    const bool store = parser.isSet(o.store);
    if (parser.isSet(o.config)) {
        // --store is not in this list: together with --config it applies to all of the file's
        // bridges.
        if (!positional.isEmpty() || parser.isSet(o.rfc2217) || parser.isSet(o.pty) ||
            parser.isSet(o.listen) || parser.isSet(o.takeover)) {
            error = QStringLiteral("--config takes no DEVICE:CHANNEL nor its options");
            return false;
        }
        const QString config = parser.value(o.config);
        files::ReadOptions ro;
        ro.limit = kMaxConfigBytes;
        const files::ReadResult r = files::ReadFile(config, ro);
        // From here on an error is the file's fault, not the command line's, which leads to exit
        // status 1 instead of 2.
        usage = false;
        if (!r.ok()) {
            error = QStringLiteral("%1: %2").arg(config, r.reason);
            return false;
        }
        if (!ParseConfig(r.bytes, store, options.bridges, error)) {
            // The old reason is read into the new text before the assignment, so the message names
            // the file first, then the place in it.
            error = QStringLiteral("%1: %2").arg(config, error);
            return false;
        }
        return true;
    }
    BridgeSetup setup;
    if (parser.isSet(o.rfc2217) && !ParseRfc(parser.value(o.rfc2217), setup, error)) return false;
    if (parser.isSet(o.pty)) {
        setup.ptyPath = parser.value(o.pty);
        // `--pty=` would leave the path empty, and Check() would then report a missing endpoint
        // rather than the missing path.
        if (setup.ptyPath.isEmpty()) {
            error = QStringLiteral("--pty needs a path");
            return false;
        }
    }
    if (parser.isSet(o.listen) && !ParseAddress(parser.value(o.listen), setup.listen)) {
        error = QStringLiteral("'%1' is not an IPv4 address").arg(parser.value(o.listen));
        return false;
    }
    setup.takeover = parser.isSet(o.takeover);
    if (positional.isEmpty()) {
        error = QStringLiteral("no DEVICE:CHANNEL given");
        return false;
    }
    if (!ParseTarget(positional[0], setup, error)) return false;
    setup.store = store;
    // With a single bridge no duplicates are possible, so what Check() can still refuse is the
    // choice of endpoint: both given, or none.
    options.bridges.push_back(setup);
    return Check(options.bridges, error);
}

// Builds a parser of its own and parses nothing, so it can be called without any arguments at
// hand.
QString HelpText() {
    OptionSet o;
    QCommandLineParser parser;
    SetUp(parser, o);
    return cmdline::HelpText(parser, QStringLiteral("quillet-bridge")) + QLatin1String(kMoreHelp);
}

}  // namespace bridge
