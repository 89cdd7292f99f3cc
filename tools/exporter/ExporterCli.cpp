/*
 * Validates the command line, builds the ExporterOptions and runs an Exporter on them. Bad usage
 * is thrown as UsageError from wherever it is found, ParseListen included, and one handler turns
 * it into the usage text and status 2. Inventory and listen failures print their own message and
 * return 1. Help and version are answered before any option value is checked, so they work beside
 * a bad one. The inventory is read and the probe limit settled before the server is made, since it
 * takes its options at construction.
 */
#include "exporter/ExporterCli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <cmath>

#include "cmdline/UsageText.h"
#include "ctl/ConfigFile.h"
#include "ctl/Fleet.h"
#include "exporter/Exporter.h"

namespace exporter {

namespace {

const char kProgram[] = "quillet-exporter";

// On Linux the kernel cuts this to net.core.somaxconn where that is lower.
constexpr int kListenBacklog = 4096;

const char kDescription[] =
    "Prometheus exporter for eight-channel serial-to-Ethernet device servers: each\n"
    "scrape of /probe?target=ADDR connects to the device at ADDR (TCP port 65530),\n"
    "asks for its configuration and MAC, and answers with what it found.";

const char kMoreHelp[] =
    "\n"
    "Endpoints:\n"
    "  /probe?target=ADDR  quillet_up, quillet_probe_duration_seconds,\n"
    "                      quillet_device_info, quillet_channel_info,\n"
    "                      quillet_channel_baud and, with --inventory,\n"
    "                      quillet_config_drift and quillet_config_drift_fields.\n"
    "                      A device that does not answer within the time-out gives\n"
    "                      quillet_up 0 (HTTP 200). 400: ADDR is not a dotted IPv4\n"
    "                      address; 403: ADDR is outside --allow; 503: --max-probes\n"
    "                      probes are in flight already.\n"
    "  /metrics            the exporter's own figures: probes by result, a histogram\n"
    "                      of probe durations, probes in flight, the version.\n"
    "\n"
    "  A probe sends the configuration query (18) and the MAC query (65), nothing\n"
    "  else: never a change, never the confirm. Its time is --timeout, or the\n"
    "  scrape's time-out (the X-Prometheus-Scrape-Timeout-Seconds header) less 0.5 s\n"
    "  when that is shorter.\n"
    "\n"
    "Exit status:\n"
    "  0  --help or --version\n"
    "  1  the address cannot be listened on, or the inventory cannot be read\n"
    "  2  bad usage\n"
    "\n"
    "Examples:\n"
    "  quillet-exporter --listen 0.0.0.0:9630 --allow 10.0.0.0/24 \\\n"
    "      --inventory fleet.json\n"
    "  curl 'http://127.0.0.1:9630/probe?target=10.0.0.21'\n"
    "\n"
    "The Prometheus configuration, file-based discovery from an inventory\n"
    "(quillet-ctl inventory-targets) and the alert rules are described in\n"
    "MONITORING.md of the Quillet documentation.\n";

using cmdline::UsageError;

// "ADDR:PORT", the address IPv4 or in brackets IPv6.
std::pair<QHostAddress, quint16> ParseListen(const QString& text) {
    // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:9630"
    // splits into "[::1]" and "9630".
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = colon > 0;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    const uint port = portText.toUInt(&ok);
    // toUInt has overwritten `ok`, so the colon is tested again. Without that, a bare "9630" would
    // be taken as both host and port, because left(-1) and mid(0) each return the whole text. The
    // upper limit keeps the cast to quint16 below from wrapping.
    ok = ok && colon > 0 && !portText.isEmpty() && port <= 65535;
    // QHostAddress wants an IPv6 address without its brackets.
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!ok || !address.setAddress(host))
        throw UsageError(
            QStringLiteral("--listen needs ADDR:PORT (such as 127.0.0.1:9630), not '%1'")
                .arg(text));
    return {address, static_cast<quint16>(port)};
}

}  // namespace

// The caller must already have made the QCoreApplication whose event loop runs here. Every message
// is flushed before the function returns or starts serving, so nothing waits in the stream's
// buffer.
int RunExporter(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser parser;
    const QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("serve HTTP on ADDR:PORT (default 127.0.0.1:%1; port 0: any free port, "
                       "printed at start)")
            .arg(kDefaultPort),
        QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:%1").arg(kDefaultPort)};
    const QCommandLineOption inventory{
        QStringLiteral("inventory"),
        QStringLiteral("quillet-ctl's inventory: report for each of its devices which fields "
                       "differ from it"),
        QStringLiteral("FILE")};
    const QCommandLineOption allow{
        QStringLiteral("allow"),
        QStringLiteral("probe only targets in these IPv4 blocks (A.B.C.D/N or an address; "
                       "repeated or separated by commas; default: any address)"),
        QStringLiteral("CIDR")};
    const QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("seconds a probe may take at most, connection included (default 5)"),
        QStringLiteral("S"), QStringLiteral("5")};
    const QCommandLineOption maxProbes{
        QStringLiteral("max-probes"),
        QStringLiteral("probes in flight at once; more are answered 503 (default 256)"),
        QStringLiteral("N"), QStringLiteral("256")};
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QLatin1String(cmdline::kHelpOptionText)};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QLatin1String(cmdline::kVersionOptionText)};
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addOptions({listen, inventory, allow, timeout, maxProbes, help, version});
    try {
        // parse, unlike process, reports an error to the caller instead of ending the program,
        // which lets this function choose the wording and the exit status.
        if (!parser.parse(arguments)) throw UsageError(cmdline::ParseError(parser, arguments));
        if (parser.isSet(help)) {
            out << cmdline::HelpText(parser, QLatin1String(kProgram)) << kMoreHelp;
            out.flush();
            return 0;
        }
        if (parser.isSet(version)) {
            out << kProgram << ' ' << QUILLET_VERSION << '\n';
            out.flush();
            return 0;
        }
        if (!parser.positionalArguments().isEmpty())
            throw UsageError(cmdline::UnexpectedArgument(parser.positionalArguments()[0]));
        const auto [address, port] = ParseListen(parser.value(listen));
        ExporterOptions options;
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        // The negated comparison refuses NaN as well as zero and negatives. The upper limit of an
        // hour refuses infinity and keeps the milliseconds, at most 3600000, well inside an int.
        if (!ok || !(seconds > 0) || seconds > 3600)
            throw UsageError(QStringLiteral("--timeout needs a number of seconds above 0, not '%1'")
                                 .arg(parser.value(timeout)));
        // A value such as 0.0002 rounds to 0 ms and is raised to 1, the least that ProbeBudgetMs
        // can use as its upper bound.
        options.timeoutMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
        options.maxProbes = parser.value(maxProbes).toInt(&ok);
        if (!ok || options.maxProbes < 1)
            throw UsageError(QStringLiteral("--max-probes needs a number above 0, not '%1'")
                                 .arg(parser.value(maxProbes)));
        QString why;
        // values() collects every repetition of --allow. Without the option the list is empty, and
        // Allowed then accepts any address.
        const auto blocks = ParseBlocks(parser.values(allow), &why);
        if (!blocks) throw UsageError(QStringLiteral("--allow: ") + why);
        options.allow = *blocks;

        if (parser.isSet(inventory)) {
            const QString file = parser.value(inventory);
            QString error;
            const auto devices = ctl::LoadInventory(file, ctl::PartialConfig{}, &error);
            if (!devices) {
                err << kProgram << ": " << error << '\n';
                err.flush();
                return 1;
            }
            for (const ctl::InventoryDevice& d : *devices) {
                // Inserting a second entry would silently replace the first, and drift would be
                // reported against whichever came last, so a repeated address stops the start.
                if (options.expected.contains(d.ip)) {
                    err << kProgram << ": " << file << ": the address " << d.address
                        << " is listed twice\n";
                    err.flush();
                    return 1;
                }
                // Keyed by the numeric address, the same form in which Answer looks up the probed
                // device.
                options.expected.insert(d.ip, d.config);
            }
        }

        // Each probe holds two descriptors: the scrape's connection and the device's.
        ctl::RaiseDescriptorLimit();
        // If the descriptors allow 1000 jobs, at most 500 probes run at once: the default of 256
        // stands, while --max-probes 800 is lowered to 500 without a message. The inner maximum
        // keeps the limit at 1 or more, as 0 would refuse every probe.
        options.maxProbes = std::min(options.maxProbes, std::max(1, ctl::DescriptorJobs() / 2));
        Exporter server(options);
        // Prometheus starts the scrapes of a whole fleet together: with the default backlog of
        // 50 the connections beyond it lose their SYN and wait a second for its retry.
        auto* listener = new QTcpServer(&server);
        // Set before listen, which is when the backlog is handed to the system.
        listener->setListenBacklogSize(kListenBacklog);
        const bool listening = listener->listen(address, port);
        if (listening) server.bind(listener);
        // For port 0 the system picks the port, and serverPort tells which. A listening socket has
        // a nonzero port, so 0 can stand for failure here.
        const quint16 bound = listening ? listener->serverPort() : 0;
        if (bound == 0) {
            err << kProgram << ": cannot listen on " << parser.value(listen) << '\n';
            err.flush();
            return 1;
        }
        // An IPv6 address gets its brackets back, in the form ParseListen reads, so that the port
        // stands apart from the address.
        const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? u'[' + address.toString() + u']'
                                  : address.toString();
        // Printed only once the socket listens, so a script that waits for this line can connect
        // at once and learn the port chosen for it.
        out << kProgram << " listening on " << shown << ':' << bound << '\n';
        out.flush();
        // `server` is local to this block and must outlive the loop, so the loop runs inside it;
        // the loop's exit code becomes the function's result.
        return QCoreApplication::exec();
    } catch (const UsageError& e) {
        err << cmdline::UsageErrorText(QLatin1String(kProgram), e.text());
        err.flush();
        return 2;
    }
}

}  // namespace exporter
