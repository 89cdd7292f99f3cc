#include "ctl/Cli.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <cmath>
#include <optional>

#include "cmdline/UsageText.h"
#include "ctl/Backup.h"
#include "ctl/ChannelTest.h"
#include "ctl/ConfigFile.h"
#include "ctl/Fleet.h"
#include "ctl/InventoryTargets.h"
#include "ctl/Output.h"
#include "ctl/Targets.h"
#include "files/Files.h"
#include "link/Codecs.h"
#include "link/History.h"
#include "link/ReplyParser.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "0"
#endif

namespace ctl {

namespace {

const char kProgram[] = "quillet-ctl";

const char kDescription[] =
    "Reads, compares and sets the configuration of eight-channel serial-to-Ethernet\n"
    "device servers (TCP port 65530), one device or hundreds at once.";

const char kMoreHelp[] =
    "\n"
    "Commands:\n"
    "  show ADDR                  print the device's configuration and MAC\n"
    "  export ADDR [-o FILE] [--template]\n"
    "                             write the configuration as a configuration file\n"
    "  diff FILE ADDR...          print each field whose device value differs from\n"
    "                             the file\n"
    "  apply FILE ADDR...         bring each device to the file: send only what\n"
    "                             differs, each command checked against its reply,\n"
    "                             then confirm and check what the device stored\n"
    "  set ADDR FIELD=VALUE...    apply only the fields given, such as\n"
    "                             channel.3.local_port=10003\n"
    "  store ADDR...              confirm what each device works with and check\n"
    "                             what it stored: after a failed apply that sent\n"
    "                             changes\n"
    "  mac ADDR... [--set MAC | --from-clock]\n"
    "                             print the MAC, or set it and read it back;\n"
    "                             --from-clock gives each further device the MAC\n"
    "                             one more than the last\n"
    "  scan RANGE...              list the devices that answer on the addresses\n"
    "                             given\n"
    "  test ADDR... [--channel N] [--bytes N]\n"
    "                             send a pattern through each channel and check\n"
    "                             that it comes back: needs a loopback plug on\n"
    "                             each serial port; reads the configuration and\n"
    "                             changes nothing\n"
    "  history [FILE]             decode a users.dat (default ./users.dat)\n"
    "  backup ADDR... --dir DIR [--git]\n"
    "                             keep each device's configuration as\n"
    "                             DIR/ADDR.json, written only when it changed;\n"
    "                             --git commits what changed, once a run\n"
    "  inventory-targets FILE     print the inventory's devices as a Prometheus\n"
    "                             file_sd target list, for quillet-exporter\n"
    "\n"
    "  ADDR is an IPv4 address; diff, apply, store, mac, scan, test and backup also\n"
    "  take a range A-B or a CIDR block up to /16. With --inventory, diff and apply\n"
    "  take the devices from the inventory (those --limit names, when given) and FILE\n"
    "  is optional; store, test and backup take only the inventory's addresses. A\n"
    "  users.dat is accepted wherever a configuration file is; it gives the channels\n"
    "  and the MAC, and the addresses only with --with-addresses. A file that names\n"
    "  device.ip or device.mac is applied to one device at a time. A FILE or\n"
    "  inventory given as - is read from standard input; any other must be a regular\n"
    "  file of at most 64 MiB.\n"
    "\n"
    "Field names:\n"
    "  device.ip, device.mask, device.gateway, device.mac, channel.N.local_port,\n"
    "  channel.N.remote_ip, channel.N.remote_port, channel.N.serial.baud,\n"
    "  channel.N.serial.data_bits, channel.N.serial.parity (none, odd, even),\n"
    "  channel.N.serial.stop_bits; N is 1 to 8.\n"
    "\n"
    "Exit status:\n"
    "  0  success; for diff, no differences\n"
    "  1  a device step failed, the run was interrupted, or diff found a difference;\n"
    "     scan: also when an address could not be tried (unreachable, other errors)\n"
    "  2  bad usage, or a bad file or value (nothing was sent)\n"
    "  test: 0 when every channel tested came through (ok), 1 otherwise\n"
    "\n"
    "Examples:\n"
    "  quillet-ctl export 10.0.0.21 --template -o site.json\n"
    "                             keep a device's configuration, not its IP and MAC\n"
    "  quillet-ctl apply site.json 10.0.0.21-10.0.0.40 --jobs 64 --json\n"
    "                             bring twenty devices to it, results as JSON\n"
    "  quillet-ctl store 10.0.0.21-10.0.0.40\n"
    "                             store what a failed apply left unstored\n"
    "  quillet-ctl scan 10.0.0.0/24\n"
    "                             find the devices on a subnet\n"
    "  quillet-ctl test 10.0.0.21-10.0.0.40\n"
    "                             check every channel of twenty devices end to end\n"
    "  quillet-ctl backup --inventory fleet.json --dir /var/backups/quillet --git\n"
    "                             one commit naming the devices that changed\n"
    "  git -C DIR show REV:10.0.0.21.json > old.json\n"
    "  quillet-ctl apply old.json 10.0.0.21\n"
    "                             bring a device back to an older backup\n"
    "\n"
    "The configuration file format and the JSON output are described in\n"
    "CONFIG-FORMAT.md and CTL.md of the Quillet documentation.\n";

struct Options {
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("print results as JSON, one object per line")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("apply, set: query and compare, print what would be "
                                             "sent, send nothing else")};
    QCommandLineOption store{QStringLiteral("store"),
                             QStringLiteral("apply, set: 'changed' (the default) confirms only "
                                            "when something was sent; 'always' confirms and "
                                            "checks what was stored even when nothing differs"),
                             QStringLiteral("WHEN"), QStringLiteral("changed")};
    QCommandLineOption unverified{
        QStringLiteral("unverified"),
        QStringLiteral("apply, set: send fields the device does not report (the short block: "
                       "channels 4 to 8, serial settings); nothing verifies them and every run "
                       "sends them again")};
    QCommandLineOption jobs{QStringLiteral("jobs"),
                            QStringLiteral("serve N devices at once (default 32; test: 256)"),
                            QStringLiteral("N"), QStringLiteral("32")};
    QCommandLineOption inventory{QStringLiteral("inventory"),
                                 QStringLiteral("diff, apply: the devices and their "
                                                "configurations; store, test, backup: the "
                                                "devices"),
                                 QStringLiteral("FILE")};
    QCommandLineOption limit{QStringLiteral("limit"),
                             QStringLiteral("diff, apply, store, test, backup with --inventory: "
                                            "only the inventory's devices at ADDR (an address, "
                                            "range or block; repeated or separated by commas)"),
                             QStringLiteral("ADDR")};
    QCommandLineOption connectTimeout{
        QStringLiteral("connect-timeout"),
        QStringLiteral("seconds to wait for a connection (default 5; scan: 1)"),
        QStringLiteral("S")};
    QCommandLineOption replyTimeout{QStringLiteral("reply-timeout"),
                                    QStringLiteral("seconds to wait for each reply (default 3); "
                                                   "test: also for the echo, beyond the "
                                                   "pattern's time on the line"),
                                    QStringLiteral("S"), QStringLiteral("3")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("export: the file to write (default, and -: stdout)"),
                              QStringLiteral("FILE")};
    QCommandLineOption setMac{QStringLiteral("set"), QStringLiteral("mac: the MAC to set"),
                              QStringLiteral("MAC")};
    QCommandLineOption fromClock{QStringLiteral("from-clock"),
                                 QStringLiteral("mac: set a MAC made from the clock "
                                                "(04-MM-DD-hh-mm-ss, UTC+8)")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("apply, set, diff: accept values that a device stores "
                                            "though a network cannot use them (a gateway outside "
                                            "the subnet, two channels on one port, ...), with a "
                                            "warning each")};
    QCommandLineOption withAddresses{QStringLiteral("with-addresses"),
                                     QStringLiteral("apply, diff: take the IP, mask and gateway "
                                                    "of a users.dat too")};
    QCommandLineOption tmpl{QStringLiteral("template"),
                            QStringLiteral("export: leave out device.ip and device.mac, so that "
                                           "the file fits every device of a fleet")};
    QCommandLineOption dir{QStringLiteral("dir"),
                           QStringLiteral("backup: the directory of the backups, DIR/ADDR.json "
                                          "for each device (made when missing)"),
                           QStringLiteral("DIR")};
    QCommandLineOption git{QStringLiteral("git"),
                           QStringLiteral("backup: keep DIR as a git repository (git init when "
                                          "it has none) and commit the files that changed, at "
                                          "most once a run")};
    QCommandLineOption channel{QStringLiteral("channel"),
                               QStringLiteral("test: only channel N (1 to 8)"),
                               QStringLiteral("N")};
    QCommandLineOption bytes{QStringLiteral("bytes"),
                             QStringLiteral("test: bytes sent through each channel (default 1024, "
                                            "at most 1048576)"),
                             QStringLiteral("N"), QStringLiteral("1024")};
    QCommandLineOption dialTimeout{QStringLiteral("dial-timeout"),
                                   QStringLiteral("test: seconds a client-mode channel has to dial "
                                                  "in (default 10)"),
                                   QStringLiteral("S")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QLatin1String(cmdline::kHelpOptionText)};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QLatin1String(cmdline::kVersionOptionText)};
};

class UsageError {
  public:
    explicit UsageError(QString text) : m_text(std::move(text)) {}
    const QString& text() const { return m_text; }

  private:
    QString m_text;
};

// scan lists the addresses that accepted the connection; the others are only counted.
bool Listed(const DeviceResult& r) {
    return r.reach == DeviceResult::Reach::Connected;
}

void WriteJson(QTextStream& out, const QJsonObject& object) {
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    out.flush();
}

int Seconds(const QCommandLineParser& p, const QCommandLineOption& option, int defaultMs) {
    if (!p.isSet(option)) return defaultMs;
    bool ok = false;
    const double s = p.value(option).toDouble(&ok);
    if (!ok || !(s > 0) || s > 3600)
        throw UsageError(QStringLiteral("--%1 needs a number of seconds above 0, not '%2'")
                             .arg(option.names().constLast(), p.value(option)));
    return std::max(1, static_cast<int>(std::lround(s * 1000)));
}

class Run {
  public:
    Run(const QStringList& arguments, CtlIo& io) : m_args(arguments), m_io(io) {}

    int Exec() {
        m_parser.setApplicationDescription(QString::fromLatin1(kDescription));
        m_parser.addOptions(
            {o.json,  o.dryRun,         o.store,        o.unverified, o.jobs,   o.inventory,
             o.limit, o.connectTimeout, o.replyTimeout, o.output,     o.setMac, o.fromClock,
             o.force, o.withAddresses,  o.tmpl,         o.dir,        o.git,    o.channel,
             o.bytes, o.dialTimeout,    o.help,         o.version});
        m_parser.addPositionalArgument(
            QStringLiteral("command"),
            QStringLiteral("show, export, diff, apply, set, store, mac, scan, test, history, "
                           "backup or inventory-targets"));
        m_parser.addPositionalArgument(QStringLiteral("arguments"),
                                       QStringLiteral("what the command works on (see below)"),
                                       QStringLiteral("[arguments...]"));
        try {
            if (!m_parser.parse(m_args)) throw UsageError(cmdline::ParseError(m_parser, m_args));
            if (m_parser.isSet(o.help)) {
                m_io.out << cmdline::HelpText(m_parser, QLatin1String(kProgram)) << kMoreHelp;
                m_io.out.flush();
                return EXIT_OK;
            }
            if (m_parser.isSet(o.version)) {
                m_io.out << kProgram << ' ' << QUILLET_VERSION << '\n';
                m_io.out.flush();
                return EXIT_OK;
            }
            return Dispatch();
        } catch (const UsageError& e) {
            m_io.err << cmdline::UsageErrorText(QLatin1String(kProgram), e.text());
            m_io.err.flush();
            return EXIT_USAGE;
        }
    }

  private:
    int Dispatch() {
        const QStringList positional = m_parser.positionalArguments();
        if (positional.isEmpty()) throw UsageError(QStringLiteral("a command is needed"));
        m_command = positional[0];
        m_rest = positional.mid(1);
        const QStringList commands = {"show",    "export", "diff",   "apply",
                                      "set",     "store",  "mac",    "scan",
                                      "history", "test",   "backup", "inventory-targets"};
        if (!commands.contains(m_command))
            throw UsageError(QStringLiteral("unknown command '%1'").arg(m_command));
        Allow(&o.json, {"show", "diff", "apply", "set", "store", "mac", "scan", "history", "test",
                        "backup"});
        Allow(&o.dryRun, {"apply", "set"});
        Allow(&o.store, {"apply", "set"});
        Allow(&o.unverified, {"apply", "set"});
        Allow(&o.jobs, {"diff", "apply", "store", "mac", "scan", "test", "backup"});
        Allow(&o.inventory, {"diff", "apply", "store", "test", "backup"});
        Allow(&o.limit, {"diff", "apply", "store", "test", "backup"});
        if (m_parser.isSet(o.limit) && !m_parser.isSet(o.inventory))
            throw UsageError(
                QStringLiteral("--limit chooses devices of an inventory; it needs "
                               "--inventory FILE"));
        Allow(&o.connectTimeout,
              {"show", "export", "diff", "apply", "set", "store", "mac", "scan", "test", "backup"});
        Allow(&o.replyTimeout,
              {"show", "export", "diff", "apply", "set", "store", "mac", "scan", "test", "backup"});
        Allow(&o.output, {"export"});
        Allow(&o.setMac, {"mac"});
        Allow(&o.fromClock, {"mac"});
        Allow(&o.force, {"apply", "set", "diff"});
        Allow(&o.withAddresses, {"apply", "diff"});
        Allow(&o.tmpl, {"export"});
        Allow(&o.dir, {"backup"});
        Allow(&o.git, {"backup"});
        Allow(&o.channel, {"test"});
        Allow(&o.bytes, {"test"});
        Allow(&o.dialTimeout, {"test"});
        m_json = m_parser.isSet(o.json);
        m_timeouts.connectMs =
            Seconds(m_parser, o.connectTimeout, m_command == QLatin1String("scan") ? 1000 : 5000);
        m_timeouts.replyMs = Seconds(m_parser, o.replyTimeout, 3000);
        bool ok = false;
        m_jobs = m_parser.value(o.jobs).toInt(&ok);
        if (!ok || m_jobs < 1)
            throw UsageError(QStringLiteral("--jobs needs a number above 0, not '%1'")
                                 .arg(m_parser.value(o.jobs)));
        const QString store = m_parser.value(o.store);
        if (store != QLatin1String("changed") && store != QLatin1String("always"))
            throw UsageError(
                QStringLiteral("--store needs 'changed' or 'always', not '%1'").arg(store));
        m_storeAlways = store == QLatin1String("always");

        if (m_command == QLatin1String("history")) return History();
        if (m_command == QLatin1String("inventory-targets")) return InventoryTargets();
        if (m_command == QLatin1String("show") || m_command == QLatin1String("export"))
            return Show();
        if (m_command == QLatin1String("diff") || m_command == QLatin1String("apply"))
            return Apply();
        if (m_command == QLatin1String("set")) return Set();
        if (m_command == QLatin1String("store")) return Store();
        if (m_command == QLatin1String("mac")) return Mac();
        if (m_command == QLatin1String("backup")) return RunBackup();
        if (m_command == QLatin1String("test")) return Test();
        return Scan();
    }

    void Allow(const QCommandLineOption* option, std::initializer_list<const char*> commands) {
        if (!m_parser.isSet(*option)) return;
        for (const char* c : commands)
            if (m_command == QLatin1String(c)) return;
        throw UsageError(
            QStringLiteral("--%1 does not go with %2").arg(option->names().constLast(), m_command));
    }

    // A file, inventory or value problem: exit 2, nothing sent.
    int BadInput(const QString& message) {
        m_io.err << message << '\n';
        m_io.err.flush();
        return EXIT_USAGE;
    }

    DeviceTask Single(Job job) {
        if (m_rest.isEmpty())
            throw UsageError(QStringLiteral("%1 needs an address").arg(m_command));
        const QString address = m_rest.takeFirst();
        const auto ip = ParseIpv4(address);
        if (!ip) throw UsageError(QStringLiteral("'%1' is not a dotted IPv4 address").arg(address));
        DeviceTask task;
        task.address = address;
        task.ip = *ip;
        task.job = job;
        return task;
    }

    void NoMoreArguments() {
        if (!m_rest.isEmpty()) throw UsageError(cmdline::UnexpectedArgument(m_rest.first()));
    }

    // Runs the tasks and prints each device's result as it finishes.
    Tally RunFleet(std::vector<DeviceTask> tasks,
                   const std::function<void(const DeviceResult&)>& print) {
        Tally tally;
        tally.command = m_command;
        tally.devices = static_cast<int>(tasks.size());
        FleetOptions options;
        // More at once than there are descriptors would only fail the rest.
        options.jobs = std::min(m_jobs, DescriptorJobs());
        options.timeouts = m_timeouts;
        options.progress = m_io.progress ? &m_io.err : nullptr;
        Fleet fleet(std::move(tasks), options, [&](const DeviceResult& r) {
            tally.Add(r);
            if (m_command != QLatin1String("scan") || Listed(r)) fleet.HideProgress();
            print(r);
        });
        fleet.Run();
        tally.notStarted += fleet.notStarted();
        tally.interrupted = fleet.interrupted();
        tally.seconds = fleet.seconds();
        return tally;
    }

    void PrintSummary(const Tally& tally) {
        if (m_json)
            WriteJson(m_io.out, SummaryJson(tally));
        else
            m_io.out << SummaryText(tally);
        m_io.out.flush();
    }

    void PrintDevice(const DeviceResult& r) {
        if (m_json) {
            WriteJson(m_io.out, DeviceJson(r, m_command));
            return;
        }
        m_io.out << (m_command == QLatin1String("show") ? ShowText(r) : DeviceText(r, m_command));
        m_io.out.flush();
    }

    int History() {
        const QString path = m_rest.isEmpty() ? QStringLiteral("users.dat") : m_rest.takeFirst();
        NoMoreArguments();
        const QFileInfo info(path);
        if (!info.exists()) return BadInput(QStringLiteral("%1: no such file").arg(path));
        files::ReadOptions options;
        options.limit = DEVICE_CONFIG_SIZE;
        options.prefix = true;
        const files::ReadResult read = files::ReadFile(path, options);
        if (!read.ok()) return BadInput(QStringLiteral("%1: %2").arg(path, read.reason));
        // The window reads the first record of a longer file; anything but exactly one record
        // is not a users.dat here.
        DeviceConfig record;
        if (info.size() != static_cast<qint64>(DEVICE_CONFIG_SIZE) ||
            !HistoryFromBytes(read.bytes, record))
            return BadInput(
                QStringLiteral("%1: not a users.dat record (%2 bytes, a record has exactly %3)")
                    .arg(path)
                    .arg(info.size())
                    .arg(DEVICE_CONFIG_SIZE));
        QString report = ConfigReportText(record);
        report.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (m_json) {
            const bool macSet = std::any_of(std::begin(record.mac), std::end(record.mac),
                                            [](uint8_t b) { return b != 0; });
            WriteJson(m_io.out, {{QStringLiteral("type"), QStringLiteral("history")},
                                 {QStringLiteral("file"), path},
                                 {QStringLiteral("configuration"),
                                  ToJson(FromDeviceConfig(record, CHANNEL_COUNT, macSet))},
                                 {QStringLiteral("report"), report}});
        } else {
            m_io.out << report;
            m_io.out.flush();
        }
        return EXIT_OK;
    }

    int InventoryTargets() {
        if (m_rest.isEmpty())
            throw UsageError(QStringLiteral("inventory-targets needs an inventory file"));
        const QString file = m_rest.takeFirst();
        NoMoreArguments();
        QString error;
        // Only the addresses count here: a value apply would take only under --force does not
        // keep a device from being watched.
        ReadOptions reading;
        reading.networkChecks = false;
        const auto devices = LoadInventory(file, PartialConfig{}, &error, reading);
        const auto text = devices ? FileSdTargets(*devices, file, &error) : std::nullopt;
        if (!text) return BadInput(error);
        m_io.out << QString::fromUtf8(*text);
        m_io.out.flush();
        return EXIT_OK;
    }

    int Show() {
        const bool exporting = m_command == QLatin1String("export");
        std::vector<DeviceTask> tasks{Single(Job::Show)};
        NoMoreArguments();
        // A device node, a FIFO or a link in the output's place is refused before anything is
        // sent, rather than replaced by a regular file after.
        const QString output =
            m_parser.isSet(o.output) ? m_parser.value(o.output) : QStringLiteral("-");
        if (QString why; output != QLatin1String("-") && !files::CanReplace(output, &why))
            return BadInput(QStringLiteral("%1: cannot be written: %2").arg(output, why));
        std::optional<DeviceResult> result;
        const Tally tally = RunFleet(std::move(tasks), [&](const DeviceResult& r) {
            result = r;
            if (!exporting) PrintDevice(r);
        });
        if (!exporting) {
            if (m_json) PrintSummary(tally);
            return result && result->ok ? EXIT_OK : EXIT_FAILED;
        }
        if (!result || !result->ok) {
            if (result) m_io.err << result->task.address << ' ' << FailureText(*result) << '\n';
            m_io.err.flush();
            return EXIT_FAILED;
        }
        PartialConfig config = *result->before;
        if (m_parser.isSet(o.tmpl)) {
            config[FieldIndex(FieldKind::Ip)].reset();
            config[FieldIndex(FieldKind::Mac)].reset();
        }
        const QByteArray text = ExportText(config);
        if (output == QLatin1String("-")) {
            m_io.out << QString::fromUtf8(text);
            m_io.out.flush();
            return EXIT_OK;
        }
        QString why;
        if (!files::WriteFile(output, text, &why)) {
            m_io.err << output << ": cannot be written: " << why << '\n';
            m_io.err.flush();
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }

    // The addresses of the arguments, each once.
    std::vector<std::pair<QString, uint32_t>> Addresses(const QStringList& texts) {
        std::vector<std::pair<QString, uint32_t>> out;
        QSet<uint32_t> seen;
        for (const QString& text : texts) {
            QString why;
            const auto ips = ParseTargets(text, &why);
            if (!ips) throw UsageError(why);
            for (uint32_t ip : *ips) {
                if (seen.contains(ip))
                    throw UsageError(
                        QStringLiteral("the address %1 is given twice").arg(FormatDottedQuad(ip)));
                seen.insert(ip);
                out.emplace_back(
                    ips->size() == 1 && text == FormatDottedQuad(ip) ? text : FormatDottedQuad(ip),
                    ip);
            }
        }
        return out;
    }

    // How files and values are read: --force, --with-addresses, and the warnings they print.
    ReadOptions Reading() {
        ReadOptions options;
        options.force = m_parser.isSet(o.force);
        options.withAddresses = m_parser.isSet(o.withAddresses);
        options.warnings = &m_warnings;
        return options;
    }

    void PrintWarnings() {
        for (const QString& w : m_warnings) m_io.err << w << '\n';
        m_io.err.flush();
    }

    // The devices of --inventory, each listed once, and of those only the ones --limit names
    // when it is given. An address in --limit must be one of the inventory's, and a range or
    // block must hold at least one of them: a mistyped --limit runs nothing rather than less.
    std::optional<std::vector<InventoryDevice>> InventoryDevices(const PartialConfig& base,
                                                                 QString* error) {
        const QString file = m_parser.value(o.inventory);
        ReadOptions reading = Reading();
        // store, test and backup take only the addresses: a value no network can use is apply's
        // to refuse, or to take under --force, which they have not.
        reading.networkChecks =
            m_command == QLatin1String("diff") || m_command == QLatin1String("apply");
        auto devices = LoadInventory(file, base, error, reading);
        if (!devices) return std::nullopt;
        QSet<uint32_t> seen;
        for (const InventoryDevice& d : *devices) {
            if (seen.contains(d.ip)) {
                *error = QStringLiteral("%1: the address %2 is listed twice").arg(file, d.address);
                return std::nullopt;
            }
            seen.insert(d.ip);
        }
        if (!m_parser.isSet(o.limit)) return devices;
        QSet<uint32_t> chosen;
        for (const QString& value : m_parser.values(o.limit)) {
            for (const QString& text : value.split(u',')) {
                QString why;
                const auto ips = ParseTargets(text.trimmed(), &why);
                if (!ips) throw UsageError(QStringLiteral("--limit: ") + why);
                const bool one =
                    ips->size() == 1 && text.trimmed() == FormatDottedQuad(ips->front());
                int found = 0;
                for (uint32_t ip : *ips) {
                    if (!seen.contains(ip)) continue;
                    chosen.insert(ip);
                    ++found;
                }
                if (found == 0) {
                    *error = one ? QStringLiteral("--limit: %1 is not a device of %2")
                                       .arg(text.trimmed(), file)
                                 : QStringLiteral("--limit: %1 holds no device of %2")
                                       .arg(text.trimmed(), file);
                    return std::nullopt;
                }
            }
        }
        std::erase_if(*devices, [&](const InventoryDevice& d) { return !chosen.contains(d.ip); });
        return devices;
    }

    int RunChanges(std::vector<DeviceTask> tasks) {
        PrintWarnings();
        const Tally tally =
            RunFleet(std::move(tasks), [&](const DeviceResult& r) { PrintDevice(r); });
        PrintSummary(tally);
        if (tally.failed > 0 || tally.interrupted) return EXIT_FAILED;
        if (m_command == QLatin1String("diff") && tally.differing > 0) return EXIT_FAILED;
        return EXIT_OK;
    }

    int Apply() {
        const Job job = m_command == QLatin1String("diff") ? Job::Diff : Job::Apply;
        const bool withInventory = m_parser.isSet(o.inventory);
        std::optional<PartialConfig> base;
        QString file;
        if (!withInventory || !m_rest.isEmpty()) {
            if (m_rest.isEmpty())
                throw UsageError(QStringLiteral("%1 needs a configuration file").arg(m_command));
            QString error;
            file = m_rest.takeFirst();
            // Standard input is read once: the second would find it empty.
            if (withInventory && file == QLatin1String("-") &&
                m_parser.value(o.inventory) == QLatin1String("-"))
                throw UsageError(
                    QStringLiteral("standard input (-) can give the configuration "
                                   "file or the inventory, not both"));
            ReadOptions reading = Reading();
            // The inventory checks each device's configuration, this file's values included.
            reading.networkChecks = !withInventory;
            base = LoadConfigFile(file, &error, reading);
            if (!base) return BadInput(error);
        }
        std::vector<DeviceTask> tasks;
        const auto add = [&](const QString& address, uint32_t ip,
                             std::shared_ptr<const PartialConfig> target) {
            DeviceTask task;
            task.address = address;
            task.ip = ip;
            task.job = job;
            task.target = std::move(target);
            task.dryRun = m_parser.isSet(o.dryRun);
            task.storeAlways = m_storeAlways;
            task.allowUnverified = m_parser.isSet(o.unverified);
            tasks.push_back(std::move(task));
        };
        if (withInventory) {
            NoMoreArguments();
            QString error;
            const auto devices = InventoryDevices(base.value_or(PartialConfig{}), &error);
            if (!devices) return BadInput(error);
            for (const InventoryDevice& d : *devices)
                add(d.address, d.ip, std::make_shared<const PartialConfig>(d.config));
        } else {
            if (m_rest.isEmpty())
                throw UsageError(QStringLiteral("%1 needs an address").arg(m_command));
            const auto shared = std::make_shared<const PartialConfig>(*base);
            const auto addresses = Addresses(m_rest);
            if (addresses.size() > 1) {
                QStringList identity;
                for (FieldKind kind : {FieldKind::Ip, FieldKind::Mac})
                    if (base->at(kind)) identity << FieldName(FieldIndex(kind));
                if (!identity.isEmpty())
                    return BadInput(
                        QStringLiteral("%1: %2 would be the same on all %3 devices; for a fleet "
                                       "leave %4 out (quillet-ctl export ADDR --template -o FILE "
                                       "writes a file without them, or delete %4 from this one) "
                                       "or give each device its own in an --inventory")
                            .arg(file, identity.join(QLatin1String(" and ")),
                                 QString::number(addresses.size()),
                                 identity.size() > 1 ? QStringLiteral("them")
                                                     : QStringLiteral("it")));
            }
            for (const auto& [address, ip] : addresses) add(address, ip, shared);
        }
        return RunChanges(std::move(tasks));
    }

    int Set() {
        DeviceTask task = Single(Job::Apply);
        if (m_rest.isEmpty()) throw UsageError(QStringLiteral("set needs FIELD=VALUE arguments"));
        QString error;
        const auto target = ConfigFromAssignments(m_rest, &error, Reading());
        if (!target) return BadInput(error);
        task.target = std::make_shared<const PartialConfig>(*target);
        task.dryRun = m_parser.isSet(o.dryRun);
        task.storeAlways = m_storeAlways;
        task.allowUnverified = m_parser.isSet(o.unverified);
        return RunChanges({task});
    }

    // The addresses as apply takes them, each a task of `job`; an inventory's configurations
    // are of no use here. Empty, with `error` set, for a bad inventory.
    std::vector<DeviceTask> AddressTasks(Job job, QString* error) {
        std::vector<std::pair<QString, uint32_t>> addresses;
        if (m_parser.isSet(o.inventory)) {
            NoMoreArguments();
            const auto devices = InventoryDevices({}, error);
            if (!devices) return {};
            for (const InventoryDevice& d : *devices) addresses.emplace_back(d.address, d.ip);
        } else {
            if (m_rest.isEmpty())
                throw UsageError(QStringLiteral("%1 needs an address").arg(m_command));
            addresses = Addresses(m_rest);
        }
        std::vector<DeviceTask> tasks;
        for (const auto& [address, ip] : addresses) {
            DeviceTask task;
            task.address = address;
            task.ip = ip;
            task.job = job;
            tasks.push_back(std::move(task));
        }
        return tasks;
    }

    int Store() {
        QString error;
        std::vector<DeviceTask> tasks = AddressTasks(Job::Store, &error);
        if (!error.isEmpty()) return BadInput(error);
        return RunChanges(std::move(tasks));
    }

    int RunBackup() {
        if (!m_parser.isSet(o.dir))
            throw UsageError(QStringLiteral("backup needs --dir DIR, where the files go"));
        QString error;
        std::vector<DeviceTask> tasks = AddressTasks(Job::Show, &error);
        if (!error.isEmpty()) return BadInput(error);
        Backup backup({m_parser.value(o.dir), m_parser.isSet(o.git), m_json}, m_io.out, m_io.err);
        if (!backup.Prepare(tasks, &error)) return BadInput(error);
        return backup.Finish(
            RunFleet(std::move(tasks), [&](const DeviceResult& r) { backup.Add(r); }));
    }

    int Mac() {
        if (m_rest.isEmpty()) throw UsageError(QStringLiteral("mac needs an address"));
        const auto addresses = Addresses(m_rest);
        m_rest.clear();
        if (m_parser.isSet(o.setMac) && m_parser.isSet(o.fromClock))
            throw UsageError(QStringLiteral("--set and --from-clock exclude each other"));
        // Two devices with one MAC cannot share a network.
        if (m_parser.isSet(o.setMac) && addresses.size() > 1)
            throw UsageError(QStringLiteral("--set would give %1 devices the same MAC; set one "
                                            "device at a time, or use --from-clock")
                                 .arg(addresses.size()));
        QString text;
        if (m_parser.isSet(o.setMac)) text = m_parser.value(o.setMac);
        if (m_parser.isSet(o.fromClock)) text = MacTextFromClock(GetUtc8Time());
        std::optional<int64_t> first;
        if (!text.isEmpty()) {
            QString why;
            first = ParseMacValue(text, &why);
            if (!first) return BadInput(QStringLiteral("--set: ") + why);
        }
        std::vector<DeviceTask> tasks;
        for (const auto& [address, ip] : addresses) {
            DeviceTask task;
            task.address = address;
            task.ip = ip;
            task.job = Job::Mac;
            if (first) {
                // Each further device one more, carried into the fields before the last; the
                // first byte, which makes a MAC valid, stays.
                const int64_t mac = *first + static_cast<int64_t>(tasks.size());
                if (mac >> 40 != *first >> 40)
                    return BadInput(QStringLiteral("--from-clock: %1 devices do not fit after %2")
                                        .arg(addresses.size())
                                        .arg(text));
                task.setMac = mac;
            }
            tasks.push_back(std::move(task));
        }
        const Tally tally = RunFleet(std::move(tasks), [&](const DeviceResult& r) {
            if (m_json)
                WriteJson(m_io.out, DeviceJson(r, m_command));
            else if (!r.ok)
                m_io.out << DeviceText(r, m_command);
            else
                m_io.out << r.task.address << ' ' << ValueText(FieldIndex(FieldKind::Mac), *r.mac)
                         << (r.changed() ? " set\n" : "\n");
            m_io.out.flush();
        });
        if (m_json) PrintSummary(tally);
        return tally.failed > 0 || tally.interrupted ? EXIT_FAILED : EXIT_OK;
    }

    // Each channel end to end through a loopback plug; the configuration is only read.
    int Test() {
        ChannelTestOptions options;
        bool ok = true;
        if (m_parser.isSet(o.channel)) options.channel = m_parser.value(o.channel).toInt(&ok);
        if (!ok || options.channel < 0 || options.channel > CHANNEL_COUNT ||
            (m_parser.isSet(o.channel) && options.channel == 0))
            throw UsageError(QStringLiteral("--channel needs a channel 1 to 8, not '%1'")
                                 .arg(m_parser.value(o.channel)));
        options.bytes = m_parser.value(o.bytes).toInt(&ok);
        if (!ok || options.bytes < 1 || options.bytes > 1048576)
            throw UsageError(QStringLiteral("--bytes needs a number 1 to 1048576, not '%1'")
                                 .arg(m_parser.value(o.bytes)));
        options.connectMs = m_timeouts.connectMs;
        options.marginMs = m_timeouts.replyMs;
        options.dialInMs = Seconds(m_parser, o.dialTimeout, 10000);
        std::vector<std::pair<QString, uint32_t>> addresses;
        if (m_parser.isSet(o.inventory)) {
            NoMoreArguments();
            QString error;
            const auto devices = InventoryDevices({}, &error);
            if (!devices) return BadInput(error);
            for (const InventoryDevice& d : *devices) addresses.emplace_back(d.address, d.ip);
        } else {
            if (m_rest.isEmpty()) throw UsageError(QStringLiteral("test needs an address"));
            addresses = Addresses(m_rest);
        }
        std::vector<DeviceTask> tasks;
        for (const auto& [address, ip] : addresses) {
            DeviceTask task;
            task.address = address;
            task.ip = ip;
            // A diff against nothing: the query alone.
            task.job = Job::Diff;
            tasks.push_back(std::move(task));
        }
        FleetOptions fleet;
        // The lines do the waiting, so many devices at once; each holds a socket for its query
        // and one per channel.
        const int jobs = m_parser.isSet(o.jobs) ? m_jobs : 256;
        fleet.jobs = std::min(jobs, std::max(1, DescriptorJobs() / (CHANNEL_COUNT + 2)));
        fleet.timeouts = m_timeouts;
        fleet.progress = m_io.progress ? &m_io.err : nullptr;
        const ChannelTally tally =
            RunChannelTests(std::move(tasks), fleet, options,
                            [&](const DeviceResult& r, const std::vector<ChannelResult>& channels) {
                                if (channels.empty()) {
                                    if (m_json)
                                        WriteJson(m_io.out, DeviceJson(r, m_command));
                                    else
                                        m_io.out << DeviceText(r, m_command);
                                }
                                for (const ChannelResult& c : channels) {
                                    if (m_json)
                                        WriteJson(m_io.out, ChannelJson(c));
                                    else
                                        m_io.out << ChannelText(c);
                                }
                                m_io.out.flush();
                            });
        if (m_json)
            WriteJson(m_io.out, ChannelSummaryJson(tally));
        else
            m_io.out << ChannelSummaryText(tally);
        m_io.out.flush();
        return tally.allOk() ? EXIT_OK : EXIT_FAILED;
    }

    int Scan() {
        if (m_rest.isEmpty()) throw UsageError(QStringLiteral("scan needs an address range"));
        std::vector<DeviceTask> tasks;
        for (const auto& [address, ip] : Addresses(m_rest)) {
            DeviceTask task;
            task.address = address;
            task.ip = ip;
            task.job = Job::Scan;
            tasks.push_back(std::move(task));
        }
        const Tally tally = RunFleet(std::move(tasks), [&](const DeviceResult& r) {
            if (!Listed(r)) return;
            if (m_json)
                WriteJson(m_io.out, ScanJson(r));
            else
                m_io.out << ScanText(r);
            m_io.out.flush();
        });
        PrintSummary(tally);
        // A device that answered wrongly or not at all failed; an address that could not be
        // tried may hide a device.
        return tally.failed > 0 || tally.untried() > 0 || tally.interrupted ? EXIT_FAILED : EXIT_OK;
    }

    const QStringList& m_args;
    CtlIo& m_io;
    Options o;
    QCommandLineParser m_parser;
    QString m_command;
    QStringList m_rest;
    bool m_json = false;
    QStringList m_warnings;
    bool m_storeAlways = false;
    int m_jobs = 32;
    Timeouts m_timeouts;
};

}  // namespace

int RunCtl(const QStringList& arguments, CtlIo& io) {
    return Run(arguments, io).Exec();
}

}  // namespace ctl
