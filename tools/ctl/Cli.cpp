/*
 * Turns a command line into one run of a device command and an exit status. RunCtl builds a Run,
 * whose Exec registers the options, parses the arguments, answers --help and --version itself and
 * passes the rest to Dispatch. Dispatch finds the command's row in a static table, checks the
 * options against the row's bits, fills the shared settings (timeouts, jobs, JSON) and calls the
 * row's handler, so a handler may rely on them. Handlers take their arguments off the front of
 * m_rest, build DeviceTasks and give them to RunFleet or RunChannelTests, whose callbacks print
 * each result as it arrives. Usage errors travel as UsageError exceptions up to Exec; bad files
 * and values return through BadInput; both end in EXIT_USAGE.
 */
#include "ctl/Cli.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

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

namespace ctl {

namespace {

const char kProgram[] = "quillet-ctl";

const char kDescription[] =
    "Reads, compares and sets the configuration of eight-channel serial-to-Ethernet\n"
    "device servers (TCP port 65530), one device or hundreds at once.";

// After the list of commands.
const char kMoreHelp[] =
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

// The options that go with some commands only.
enum Opt : unsigned {
    // Each single bit pairs with one QCommandLineOption in Options::restricted(), and a command's
    // row lists the bits it takes. A new bit needs an entry there too: that list is what registers
    // the option with the parser and what Dispatch checks.
    kJson = 1u << 0,
    kDryRun = 1u << 1,
    kStore = 1u << 2,
    kUnverified = 1u << 3,
    kJobs = 1u << 4,
    kInventory = 1u << 5,
    kLimit = 1u << 6,
    kConnectTimeout = 1u << 7,
    kReplyTimeout = 1u << 8,
    kOutput = 1u << 9,
    kSetMac = 1u << 10,
    kFromClock = 1u << 11,
    kForce = 1u << 12,
    kWithAddresses = 1u << 13,
    kTemplate = 1u << 14,
    kDir = 1u << 15,
    kGit = 1u << 16,
    kChannel = 1u << 17,
    kBytes = 1u << 18,
    kDialTimeout = 1u << 19,
    // Those of every command that talks to devices.
    kTimeouts = kConnectTimeout | kReplyTimeout,
    // Those of the commands that take an inventory's devices.
    kInventoryDevices = kInventory | kLimit,
    // Those of the commands that send changes.
    kChanges = kDryRun | kStore | kUnverified,
};

// The option objects serve as definitions for the parser and later as keys for isSet() and
// value(). A default given here is a string that value() returns when the option is absent, while
// isSet() stays false, so code that must tell "not given" from "given as the default" has to ask
// isSet().
struct Options {
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("print results as JSON, one object per line")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("apply, set: query and compare, print what would be "
                                             "sent, send nothing else")};
    // The default has to be one of the two words Dispatch accepts, because Dispatch checks this
    // value for every command, those that cannot take --store included.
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
    // The default of 32 is what value() gives for every command, so Test asks isSet() before it
    // puts its own 256 in place.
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
    // No default value here, since it depends on the command: Seconds falls back on the row's
    // connectMs, 5000 unless the row says otherwise and 1000 for scan.
    QCommandLineOption connectTimeout{
        QStringLiteral("connect-timeout"),
        QStringLiteral("seconds to wait for a connection (default 5; scan: 1)"),
        QStringLiteral("S")};
    // The default "3" is not what the code reads when the option is absent: Seconds then returns
    // the 3000 ms that Dispatch passes. The two have to be changed together.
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
    // Test reads this through value() without asking isSet(), so the default string goes through
    // the same number and range check as a typed one.
    QCommandLineOption bytes{QStringLiteral("bytes"),
                             QStringLiteral("test: bytes sent through each channel (default 1024, "
                                            "at most 1048576)"),
                             QStringLiteral("N"), QStringLiteral("1024")};
    // Like the connect timeout it has no default value here; the 10000 ms come from the call in
    // Test, and the help text has to agree with it.
    QCommandLineOption dialTimeout{QStringLiteral("dial-timeout"),
                                   QStringLiteral("test: seconds a client-mode channel has to dial "
                                                  "in (default 10)"),
                                   QStringLiteral("S")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QLatin1String(cmdline::kHelpOptionText)};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QLatin1String(cmdline::kVersionOptionText)};

    // Holds a pointer into the Options object that made it, so a Restricted must not outlive that
    // object. Run keeps its Options as a member and goes through the list only during its own
    // calls.
    struct Restricted {
        Opt bit;
        const QCommandLineOption* option;
    };
    // In the order of the help, which is the order a misplaced option is reported in.
    std::array<Restricted, 20> restricted() const {
        // The array size has to match the entries. Too many entries do not compile, but too few
        // leave elements with a null option at the end, and Exec and Dispatch dereference each
        // pointer without a test.
        return {{{kJson, &json},
                 {kDryRun, &dryRun},
                 {kStore, &store},
                 {kUnverified, &unverified},
                 {kJobs, &jobs},
                 {kInventory, &inventory},
                 {kLimit, &limit},
                 {kConnectTimeout, &connectTimeout},
                 {kReplyTimeout, &replyTimeout},
                 {kOutput, &output},
                 {kSetMac, &setMac},
                 {kFromClock, &fromClock},
                 {kForce, &force},
                 {kWithAddresses, &withAddresses},
                 {kTemplate, &tmpl},
                 {kDir, &dir},
                 {kGit, &git},
                 {kChannel, &channel},
                 {kBytes, &bytes},
                 {kDialTimeout, &dialTimeout}}};
    }
};

// Declared ahead so that Subcommand can hold a pointer to a member function of a class that is
// defined further down.
class Run;

// One command of quillet-ctl: its line in the help, the options it takes, what runs it.
struct Subcommand {
    // The rows are aggregate-initialised in field order, so a row that sets connectMs must give
    // its summary first, as the one of scan does.
    const char* name;
    const char* synopsis;     // the arguments, after the name in the list of commands
    const char* description;  // wrapped in the list of commands
    unsigned options;         // the Opt bits it takes; --help and --version go with all
    // Called on the Run by Dispatch with no arguments; a handler finds its input in the members
    // and returns the exit status.
    int (Run::*runner)();
    // Chooses how results and the summary are worded, and for Differing and Scan it changes
    // behaviour too: RunChanges makes a difference exit 1, and RunFleet leaves the progress line
    // up for addresses that are not listed.
    SummaryKind summary = SummaryKind::Devices;
    int connectMs = 5000;  // --connect-timeout's default
};

// The list of commands of the help: the name and arguments, and the description beside them
// from column 30 on, or below them when they are too long.
QString CommandsHelp(std::span<const Subcommand> commands) {
    // Both count characters: 29 stand to the left of the description, so it starts in column 30,
    // and a line is kept within 77 unless a single word is too long for it.
    constexpr int kColumn = 29;
    constexpr int kWidth = 77;
    QString out = QStringLiteral("\nCommands:\n");
    for (const Subcommand& c : commands) {
        QString line =
            QStringLiteral("  %1 %2").arg(QLatin1String(c.name), QLatin1String(c.synopsis));
        // Leaves at least two blanks before the description. "  show ADDR" has 11 characters and
        // is padded to 29; "  export ADDR [-o FILE] [--template]" has 36, more than 27, so it gets
        // a line of its own and the description starts on the next.
        if (line.size() > kColumn - 2) {
            out += line + u'\n';
            line.clear();
        }
        for (const QString& word : QString::fromLatin1(c.description).split(u' ')) {
            // The first half of the test means that a word already stands on this line, so a word
            // too long for the width is still placed instead of leaving an empty line before it.
            // With 70 characters on the line a word of 6 fits (70 + 1 + 6 = 77) and one of 7
            // wraps.
            if (line.size() > kColumn && line.size() + 1 + word.size() > kWidth) {
                out += line + u'\n';
                line.clear();
            }
            // Shorter than the column means that no word of the description is here yet: the line
            // is either fresh or holds only the name and arguments. Padding then puts the word in
            // column 30; later words need just a blank.
            if (line.size() < kColumn)
                line = line.leftJustified(kColumn) + word;
            else
                line += u' ' + word;
        }
        // The loop writes a line out only when the next word does not fit, so the last line of
        // each command is still pending here.
        out += line + u'\n';
    }
    return out;
}

// "show, export, ... backup or inventory-targets"
QString CommandNames(std::span<const Subcommand> commands) {
    // takeLast() needs at least one command, which the fixed table provides. The last name is
    // taken off first so that it can follow "or" instead of a comma.
    QStringList names;
    for (const Subcommand& c : commands) names << QLatin1String(c.name);
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QStringLiteral(" or ") + last;
}

using cmdline::UsageError;

// scan lists the addresses that accepted the connection; the others are only counted.
bool Listed(const DeviceResult& r) {
    return r.reach == DeviceResult::Reach::Connected;
}

// Compact JSON has no line breaks, which makes each object exactly one line. The flush lets a
// program reading from a pipe see a device as soon as it is done, not when the buffer fills.
void WriteJson(QTextStream& out, const QJsonObject& object) {
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    out.flush();
}

// Gives milliseconds. An absent option yields defaultMs untouched, so the limits below apply only
// to what was typed.
int Seconds(const QCommandLineParser& p, const QCommandLineOption& option, int defaultMs) {
    if (!p.isSet(option)) return defaultMs;
    bool ok = false;
    const double s = p.value(option).toDouble(&ok);
    if (!ok || !(s > 0) || s > 3600)
        throw UsageError(QStringLiteral("--%1 needs a number of seconds above 0, not '%2'")
                             .arg(option.names().constLast(), p.value(option)));
    // Rounds to whole milliseconds, so 1.5 gives 1500. A tiny value such as 0.0004 would round to
    // 0, and the max keeps it at 1 ms, so that a wait above 0 stays above 0.
    return std::max(1, static_cast<int>(std::lround(s * 1000)));
}

// The state of a single command line, made for one Exec() and then dropped. The members below are
// filled in by Dispatch and used up by the handler, so an object is not meant for a second run.
class Run {
  public:
    // Keeps references to both, not copies: the arguments and the streams have to live as long as
    // the Run does.
    Run(const QStringList& arguments, CtlIo& io) : m_args(arguments), m_io(io) {}

    // The only place that catches UsageError, so any method below may throw one at whatever depth.
    // Other exceptions pass through to the caller.
    int Exec() {
        m_parser.setApplicationDescription(QString::fromLatin1(kDescription));
        // Registering from restricted() keeps the parser and the check in Dispatch on the same
        // list. Only --help and --version, which go with every command, are added apart from it.
        for (const Options::Restricted& r : o.restricted()) m_parser.addOption(*r.option);
        m_parser.addOptions({o.help, o.version});
        m_parser.addPositionalArgument(QStringLiteral("command"), CommandNames(Subcommands()));
        m_parser.addPositionalArgument(QStringLiteral("arguments"),
                                       QStringLiteral("what the command works on (see below)"),
                                       QStringLiteral("[arguments...]"));
        try {
            // parse() only reports failure, where process() would print a message and end the
            // program itself. That keeps the output on the streams in m_io and the exit status in
            // the hands of the caller.
            if (!m_parser.parse(m_args)) throw UsageError(cmdline::ParseError(m_parser, m_args));
            // Answered before Dispatch, so help needs no command and appears even beside an option
            // that does not go with the one given. Arguments that do not parse are still reported
            // first.
            if (m_parser.isSet(o.help)) {
                m_io.out << cmdline::HelpText(m_parser, QLatin1String(kProgram))
                         << CommandsHelp(Subcommands()) << kMoreHelp;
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
    static std::span<const Subcommand> Subcommands();

    // Everything that can be judged without knowing a command's arguments is checked here, before
    // the handler runs. The order decides which message the user sees when several things are
    // wrong: command, misplaced options, timeouts, jobs, store.
    int Dispatch() {
        const QStringList positional = m_parser.positionalArguments();
        if (positional.isEmpty()) throw UsageError(QStringLiteral("a command is needed"));
        m_command = positional[0];
        // What follows the command name. Handlers remove what they use, and whatever is left when
        // they call NoMoreArguments() is an error.
        m_rest = positional.mid(1);
        const auto commands = Subcommands();
        const auto found = std::find_if(commands.begin(), commands.end(), [&](const Subcommand& c) {
            return m_command == QLatin1String(c.name);
        });
        if (found == commands.end())
            throw UsageError(QStringLiteral("unknown command '%1'").arg(m_command));
        // Points into the static table that Subcommands() returns, so it stays valid after the
        // local span is gone.
        m_sub = &*found;
        for (const Options::Restricted& r : o.restricted()) {
            // isSet() is true only for an option that was typed, so defaults do not trip this.
            // "show ADDR --jobs 4" fails here because the row of show lacks the kJobs bit.
            if (m_parser.isSet(*r.option) && !(m_sub->options & r.bit))
                throw UsageError(QStringLiteral("--%1 does not go with %2")
                                     .arg(r.option->names().constLast(), m_command));
            // Comes after the test above for the same option, so scan with --limit is told that
            // the option does not go with scan, not that it should add --inventory.
            if (r.bit == kLimit && m_parser.isSet(o.limit) && !m_parser.isSet(o.inventory))
                throw UsageError(
                    QStringLiteral("--limit chooses devices of an inventory; it needs "
                                   "--inventory FILE"));
        }
        m_json = m_parser.isSet(o.json);
        m_timeouts.connectMs = Seconds(m_parser, o.connectTimeout, m_sub->connectMs);
        m_timeouts.replyMs = Seconds(m_parser, o.replyTimeout, 3000);
        bool ok = false;
        // Read for every command; one that does not take --jobs gets the default 32 and passes.
        // toInt() also reports failure for a number too large for an int, so overflow ends in the
        // same message.
        m_jobs = m_parser.value(o.jobs).toInt(&ok);
        if (!ok || m_jobs < 1)
            throw UsageError(QStringLiteral("--jobs needs a number above 0, not '%1'")
                                 .arg(m_parser.value(o.jobs)));
        const QString store = m_parser.value(o.store);
        if (store != QLatin1String("changed") && store != QLatin1String("always"))
            throw UsageError(
                QStringLiteral("--store needs 'changed' or 'always', not '%1'").arg(store));
        m_storeAlways = store == QLatin1String("always");

        // The handler runs inside the try block of Exec, so the usage errors it throws are
        // reported like those found above.
        return (this->*m_sub->runner)();
    }

    // A file, inventory or value problem: exit 2, nothing sent.
    int BadInput(const QString& message) {
        m_io.err << message << '\n';
        m_io.err.flush();
        return EXIT_USAGE;
    }

    // For commands that work on exactly one device. Takes one address off m_rest and leaves the
    // others for the caller, which either refuses them (show, export) or reads them as assignments
    // (set). A range or block is refused here, as only a single dotted address is parsed.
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

    // To be called once a handler has taken its own arguments; called earlier it would refuse
    // those too. Only the first surplus argument is named.
    void NoMoreArguments() {
        if (!m_rest.isEmpty()) throw UsageError(cmdline::UnexpectedArgument(m_rest.first()));
    }

    // Runs the tasks and prints each device's result as it finishes.
    Tally RunFleet(std::vector<DeviceTask> tasks,
                   const std::function<void(const DeviceResult&)>& print) {
        Tally tally;
        tally.command = m_command;
        tally.kind = m_sub->summary;
        // Counted before the vector is moved into the fleet below.
        tally.devices = static_cast<int>(tasks.size());
        FleetOptions options;
        // More at once than there are descriptors would only fail the rest.
        options.jobs = std::min(m_jobs, DescriptorJobs());
        options.timeouts = m_timeouts;
        // Progress goes to the error stream, so standard output carries nothing but results and
        // can be piped.
        options.progress = m_io.progress ? &m_io.err : nullptr;
        // The callback refers to `fleet` while that object is still being constructed, which is
        // fine as long as it is called only once Run() is under way. It counts the result before
        // printing it, so a print function that returns early, as in Scan, does not lose it from
        // the tally.
        Fleet fleet(std::move(tasks), options, [&](const DeviceResult& r) {
            tally.Add(r);
            // The progress line has to be gone before a result is printed. An address that scan
            // does not list prints nothing, so the line is left alone there.
            if (m_sub->summary != SummaryKind::Scan || Listed(r)) fleet.HideProgress();
            print(r);
        });
        fleet.Run();
        // These are known only once Run() has returned; the callback cannot supply them, because a
        // device that was never started gives no result.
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
        m_io.out << DeviceText(r, m_sub->summary);
        m_io.out.flush();
    }

    // Works on a local file only; no device is contacted. The path is optional, and a second
    // argument is refused.
    int History() {
        const QString path = m_rest.isEmpty() ? QStringLiteral("users.dat") : m_rest.takeFirst();
        NoMoreArguments();
        const QFileInfo info(path);
        if (!info.exists()) return BadInput(QStringLiteral("%1: no such file").arg(path));
        files::ReadOptions options;
        // One record is all that is needed. Whether the file is longer is judged from info.size()
        // below, not from the bytes read.
        options.limit = DEVICE_CONFIG_SIZE;
        options.prefix = true;
        const files::ReadResult read = files::ReadFile(path, options);
        if (!read.ok()) return BadInput(QStringLiteral("%1: %2").arg(path, read.reason));
        // The window reads the first record of a longer file; anything but exactly one record
        // is not a users.dat here.
        DeviceConfig record;
        // The size is tested first, so the bytes are decoded only when the file has exactly the
        // length of one record. `record` holds something usable only after HistoryFromBytes has
        // returned true.
        if (info.size() != static_cast<qint64>(DEVICE_CONFIG_SIZE) ||
            !HistoryFromBytes(read.bytes, record))
            return BadInput(
                QStringLiteral("%1: not a users.dat record (%2 bytes, a record has exactly %3)")
                    .arg(path)
                    .arg(info.size())
                    .arg(DEVICE_CONFIG_SIZE));
        QString report = ConfigReportText(record);
        // Line ends become plain LF before the two outputs part, so the text and the "report"
        // string in the JSON have the same content.
        report.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (m_json) {
            // A MAC of six zero bytes counts as not given. The flag tells FromDeviceConfig so,
            // while the text report is made from the record as it stands.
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

    // Prints a target list for another program, so the text goes out as it is, with no summary or
    // message around it.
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
        // Both steps share `error`. When the inventory does not load, the second is not called, so
        // the message of the first survives for BadInput.
        const auto text = devices ? FileSdTargets(*devices, file, &error) : std::nullopt;
        if (!text) return BadInput(error);
        m_io.out << QString::fromUtf8(*text);
        m_io.out.flush();
        return EXIT_OK;
    }

    // The table needs handlers without parameters, so these two only choose the mode of the shared
    // method.
    int Show() { return ReadConfiguration(false); }
    int Export() { return ReadConfiguration(true); }

    // show prints the configuration, export writes it as a configuration file.
    int ReadConfiguration(bool exporting) {
        std::vector<DeviceTask> tasks{Single(Job::Show)};
        NoMoreArguments();
        // A device node, a FIFO or a link in the output's place is refused before anything is
        // sent, rather than replaced by a regular file after.
        const QString output =
            m_parser.isSet(o.output) ? m_parser.value(o.output) : QStringLiteral("-");
        if (QString why; output != QLatin1String("-") && !files::CanReplace(output, &why))
            return BadInput(QStringLiteral("%1: cannot be written: %2").arg(output, why));
        // Filled by the callback, and still empty after the run when the device gave no result,
        // for example when the run was interrupted before it was started. The code below therefore
        // tests the optional before the result in it.
        std::optional<DeviceResult> result;
        const Tally tally = RunFleet(std::move(tasks), [&](const DeviceResult& r) {
            result = r;
            // Export prints nothing from the callback: its standard output may be the
            // configuration file itself, so a failure has to go to the error stream, further down.
            if (exporting) return;
            if (m_json) {
                WriteJson(m_io.out, DeviceJson(r, m_command));
                return;
            }
            m_io.out << ShowText(r);
            m_io.out.flush();
        });
        // From here on only export remains. For show the summary is printed only as JSON; in text
        // form the configuration stands alone.
        if (!exporting) {
            if (m_json) PrintSummary(tally);
            return result && result->ok ? EXIT_OK : EXIT_FAILED;
        }
        if (!result || !result->ok) {
            if (result) m_io.err << result->task.address << ' ' << FailureText(*result) << '\n';
            m_io.err.flush();
            return EXIT_FAILED;
        }
        // Rests on a successful Job::Show carrying the configuration it read in `before`. This is
        // a copy, so the fields removed below do not touch the result.
        PartialConfig config = *result->before;
        if (m_parser.isSet(o.tmpl)) {
            // An empty field is one the file does not name. Without these two the export can go to
            // many devices at once; with either of them Compare refuses more than one address.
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
        // Ends in EXIT_FAILED, not EXIT_USAGE as for an output refused earlier: the device has
        // been queried by now, and status 2 promises that nothing was sent.
        if (!files::WriteFile(output, text, &why)) {
            m_io.err << output << ": cannot be written: " << why << '\n';
            m_io.err.flush();
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }

    // The addresses of the arguments, each once.
    std::vector<std::pair<QString, uint32_t>> Addresses(const QStringList& texts) {
        // Keeps the order in which the addresses were given and returns them in plain dotted form.
        // Arguments may be single addresses, ranges or blocks, each expanded by ParseTargets.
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
        // Options that the command does not take read as false here, since Dispatch has already
        // refused them. Warnings pile up in m_warnings and are not printed while reading, so a
        // file that is refused shows its error alone.
        ReadOptions options;
        options.force = m_parser.isSet(o.force);
        options.withAddresses = m_parser.isSet(o.withAddresses);
        options.warnings = &m_warnings;
        return options;
    }

    // Called once, from RunChanges before the fleet starts, so warnings come ahead of the results.
    // They go to the error stream and leave JSON output intact.
    void PrintWarnings() {
        for (const QString& w : m_warnings) m_io.err << w << '\n';
        m_io.err.flush();
    }

    // The devices of --inventory, each listed once, and of those only the ones --limit names
    // when it is given. An address in --limit must be one of the inventory's, and a range or
    // block must hold at least one of them: a mistyped --limit runs nothing rather than less.
    std::optional<std::vector<InventoryDevice>> InventoryDevices(const PartialConfig& base,
                                                                 QString* error) {
        // Fails in two ways, both with exit status 2: a --limit that cannot be parsed throws
        // UsageError, while a problem with the inventory's content returns nullopt with `error`
        // set for the caller to report.
        const QString file = m_parser.value(o.inventory);
        ReadOptions reading = Reading();
        // store, test and backup take only the addresses: a value no network can use is apply's
        // to refuse, or to take under --force, which they have not.
        reading.networkChecks = (m_sub->options & kForce) != 0;
        auto devices = LoadInventory(file, base, error, reading);
        if (!devices) return std::nullopt;
        QSet<uint32_t> seen;
        for (const InventoryDevice& d : *devices) {
            // Two entries for one address would become two tasks for the same device, possibly
            // with different configurations. The whole inventory is checked, including entries
            // that --limit would leave out.
            if (seen.contains(d.ip)) {
                *error = QStringLiteral("%1: the address %2 is listed twice").arg(file, d.address);
                return std::nullopt;
            }
            seen.insert(d.ip);
        }
        if (!m_parser.isSet(o.limit)) return devices;
        QSet<uint32_t> chosen;
        // values() returns every occurrence of the option, and each may itself be a list, so
        // "--limit A,B --limit C" gives three pieces. Blanks around a piece are trimmed.
        for (const QString& value : m_parser.values(o.limit)) {
            for (const QString& text : value.split(u',')) {
                QString why;
                const auto ips = ParseTargets(text.trimmed(), &why);
                if (!ips) throw UsageError(QStringLiteral("--limit: ") + why);
                // Only picks the wording below: a single address "is not a device", a range or
                // block "holds no device".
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
        // Erasing from the loaded list, rather than building one from `chosen`, keeps the order of
        // the inventory. At least one device remains, since each piece had to match.
        std::erase_if(*devices, [&](const InventoryDevice& d) { return !chosen.contains(d.ip); });
        return devices;
    }

    // The common end of diff, apply, set and store: warnings, then a line for each device, then
    // the summary.
    int RunChanges(std::vector<DeviceTask> tasks) {
        PrintWarnings();
        const Tally tally =
            RunFleet(std::move(tasks), [&](const DeviceResult& r) { PrintDevice(r); });
        PrintSummary(tally);
        if (tally.failed > 0 || tally.interrupted) return EXIT_FAILED;
        // Only the row of diff has the Differing kind. For it a difference is the answer asked for
        // and still exits 1, so that a script can test for it.
        if (m_sub->summary == SummaryKind::Differing && tally.differing > 0) return EXIT_FAILED;
        return EXIT_OK;
    }

    int Diff() { return Compare(Job::Diff); }
    int Apply() { return Compare(Job::Apply); }

    // diff and apply: the file's configuration, or the inventory's, against each device's.
    int Compare(Job job) {
        // The two sources combine: with --inventory, FILE may be left out, and when given it is
        // the base handed to the inventory's loader. Without --inventory, FILE is required and the
        // remaining arguments are addresses.
        const bool withInventory = m_parser.isSet(o.inventory);
        std::optional<PartialConfig> base;
        QString file;
        // With an inventory the only argument allowed is FILE, so anything in m_rest is taken as
        // that; NoMoreArguments() below then refuses addresses typed beside it.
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
        // The target is shared and const: without an inventory all tasks point to one
        // configuration, and no task can change it for the others.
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
            // An empty base stands for "no FILE given". The base was read without the network
            // checks, which InventoryDevices turns on here because diff and apply both take
            // --force.
            const auto devices = InventoryDevices(base.value_or(PartialConfig{}), &error);
            if (!devices) return BadInput(error);
            for (const InventoryDevice& d : *devices)
                add(d.address, d.ip, std::make_shared<const PartialConfig>(d.config));
        } else {
            if (m_rest.isEmpty())
                throw UsageError(QStringLiteral("%1 needs an address").arg(m_command));
            const auto shared = std::make_shared<const PartialConfig>(*base);
            const auto addresses = Addresses(m_rest);
            // A file naming an IP or a MAC is fine for one device. For several it would give them
            // all the same identity, so it is refused before any of them is contacted.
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

    // The address comes first, and all that is left must be assignments, so there is no call to
    // NoMoreArguments(). The assignments form a partial configuration that goes down the same path
    // as the file of apply, with one task.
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
        // Callers have to test `error`, not whether the vector is empty, to tell a bad inventory
        // from a list of tasks. Wrong arguments throw instead.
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
        // Checked first, so that a missing --dir is reported before an inventory is read.
        if (!m_parser.isSet(o.dir))
            throw UsageError(QStringLiteral("backup needs --dir DIR, where the files go"));
        QString error;
        std::vector<DeviceTask> tasks = AddressTasks(Job::Show, &error);
        if (!error.isEmpty()) return BadInput(error);
        Backup backup({m_parser.value(o.dir), m_parser.isSet(o.git), m_json}, m_io.out, m_io.err);
        // Needs the tasks, so it comes before they are moved into RunFleet. A refusal here exits
        // with status 2 while no device has been contacted.
        if (!backup.Prepare(tasks, &error)) return BadInput(error);
        // RunFleet, being the argument, finishes before Finish starts, so every result has been
        // through Add by then. Finish gets the tally and decides the exit status.
        return backup.Finish(
            RunFleet(std::move(tasks), [&](const DeviceResult& r) { backup.Add(r); }));
    }

    // Without --set or --from-clock this only reads the MAC of each address; with one of them each
    // task also carries the MAC to set. All arguments are addresses, hence m_rest is cleared at
    // once.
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
        // The clock is read once for the whole run, so the MACs of all devices count up from the
        // same start instead of depending on when each task is built.
        if (m_parser.isSet(o.fromClock)) text = MacTextFromClock(GetUtc8Time());
        // Stays empty when neither option is given, and setMac is then left unassigned in every
        // task.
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
                // The shift by 40 leaves the first of the six bytes. Counting on from
                // 04-FF-FF-FF-FF-FF gives 05-00-00-00-00-00, where 5 differs from 4, so the run is
                // refused before any device is contacted.
                if (mac >> 40 != *first >> 40)
                    return BadInput(QStringLiteral("--from-clock: %1 devices do not fit after %2")
                                        .arg(addresses.size())
                                        .arg(text));
                task.setMac = mac;
            }
            // Pushed at the end of the loop, because tasks.size() above serves as the index of
            // this device: 0 for the first, which gets the start value itself, 1 for the second
            // and so on.
            tasks.push_back(std::move(task));
        }
        const Tally tally = RunFleet(std::move(tasks), [&](const DeviceResult& r) {
            if (m_json)
                WriteJson(m_io.out, DeviceJson(r, m_command));
            else if (!r.ok)
                m_io.out << DeviceText(r, m_sub->summary);
            else
                m_io.out << r.task.address << ' ' << ValueText(FieldIndex(FieldKind::Mac), *r.mac)
                         << (r.changed() ? " set\n" : "\n");
            m_io.out.flush();
        });
        // In text form the lines of the devices are the whole output, which suits a single
        // address; the summary is added only for JSON.
        if (m_json) PrintSummary(tally);
        return tally.failed > 0 || tally.interrupted ? EXIT_FAILED : EXIT_OK;
    }

    // Each channel end to end through a loopback plug; the configuration is only read.
    int Test() {
        ChannelTestOptions options;
        // Starts as true so that an absent --channel passes the check below with channel 0, which
        // means all channels.
        bool ok = true;
        if (m_parser.isSet(o.channel)) options.channel = m_parser.value(o.channel).toInt(&ok);
        // A typed 0 is refused, though 0 is a valid value inside the options: it is the mark for
        // "every channel" and not the number of one.
        if (!ok || options.channel < 0 || options.channel > CHANNEL_COUNT ||
            (m_parser.isSet(o.channel) && options.channel == 0))
            throw UsageError(QStringLiteral("--channel needs a channel 1 to 8, not '%1'")
                                 .arg(m_parser.value(o.channel)));
        options.bytes = m_parser.value(o.bytes).toInt(&ok);
        if (!ok || options.bytes < 1 || options.bytes > 1048576)
            throw UsageError(QStringLiteral("--bytes needs a number 1 to 1048576, not '%1'")
                                 .arg(m_parser.value(o.bytes)));
        options.connectMs = m_timeouts.connectMs;
        // The reply timeout does double duty as the margin after the pattern's own time. At 115200
        // 8N1 a line carries 11520 bytes a second, so 1024 bytes need about 89 ms and the margin
        // dominates; the largest pattern, 1048576 bytes, needs about 91 s before the margin starts
        // to count.
        options.marginMs = m_timeouts.replyMs;
        options.dialInMs = Seconds(m_parser, o.dialTimeout, 10000);
        QString error;
        // A diff against nothing: the query alone.
        std::vector<DeviceTask> tasks = AddressTasks(Job::Diff, &error);
        if (!error.isEmpty()) return BadInput(error);
        FleetOptions fleet;
        // The lines do the waiting, so many devices at once; each holds a socket for its query
        // and one per channel.
        const int jobs = m_parser.isSet(o.jobs) ? m_jobs : 256;
        // Allows ten descriptors for each device: eight channels, the query and one to spare. If
        // DescriptorJobs() gives 1000, at most 100 devices are served at once, whatever --jobs
        // says; below 10 the division gives 0, and the inner max keeps one device going.
        fleet.jobs = std::min(jobs, std::max(1, DescriptorJobs() / (CHANNEL_COUNT + 2)));
        fleet.timeouts = m_timeouts;
        fleet.progress = m_io.progress ? &m_io.err : nullptr;
        const ChannelTally tally =
            RunChannelTests(std::move(tasks), fleet, options,
                            [&](const DeviceResult& r, const std::vector<ChannelResult>& channels) {
                                // No channels means that the configuration could not be read, so
                                // the device gets a line of its own with the reason; the loop
                                // below then has nothing to print.
                                if (channels.empty()) {
                                    if (m_json)
                                        WriteJson(m_io.out, DeviceJson(r, m_command));
                                    else
                                        m_io.out << DeviceText(r, m_sub->summary);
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
        // Skipped channels do not count against the result; a failed channel, a device that could
        // not be read or was not started, and an interruption do.
        return tally.allOk() ? EXIT_OK : EXIT_FAILED;
    }

    // Addresses that do not accept the connection print nothing, but RunFleet has counted them by
    // then, so the summary still covers the whole range.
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
        // Printed in both forms, unlike for mac and show, since the addresses that are not listed
        // show up nowhere else.
        PrintSummary(tally);
        // A device that answered wrongly or not at all failed; an address that could not be
        // tried may hide a device.
        return tally.failed > 0 || tally.untried() > 0 || tally.interrupted ? EXIT_FAILED : EXIT_OK;
    }

    // A reference to the list given to the constructor; Exec also needs it after parsing, to word
    // a parse error.
    const QStringList& m_args;
    CtlIo& m_io;
    // Has to live as long as the Run: restricted() hands out pointers to its members, and the
    // handlers use them as keys into m_parser.
    Options o;
    QCommandLineParser m_parser;
    QString m_command;
    // Null until Dispatch has found the command. RunFleet, PrintDevice and InventoryDevices
    // dereference it, so they may be called only from a handler.
    const Subcommand* m_sub = nullptr;
    QStringList m_rest;
    bool m_json = false;
    // Filled through the pointer that Reading() hands out, so it must stay in place while files
    // are being read.
    QStringList m_warnings;
    bool m_storeAlways = false;
    int m_jobs = 32;
    Timeouts m_timeouts;
};

// Defined after the class, where the handlers are declared, and a member of it, so that it may
// take the addresses of private methods. The order of the rows is the order in the help and in the
// list of command names.
std::span<const Subcommand> Run::Subcommands() {
    // Static, so the span and m_sub remain valid for the life of the program. A row takes only the
    // options in its bits: the 0 of inventory-targets makes Dispatch refuse even --json. A new
    // command needs its row here and a handler in Run; the help follows from the row.
    static const Subcommand commands[] = {
        {"show", "ADDR", "print the device's configuration and MAC", kJson | kTimeouts, &Run::Show},
        {"export", "ADDR [-o FILE] [--template]", "write the configuration as a configuration file",
         kTimeouts | kOutput | kTemplate, &Run::Export},
        {"diff", "FILE ADDR...", "print each field whose device value differs from the file",
         kJson | kJobs | kInventoryDevices | kTimeouts | kForce | kWithAddresses, &Run::Diff,
         SummaryKind::Differing},
        {"apply", "FILE ADDR...",
         "bring each device to the file: send only what differs, each command checked against "
         "its reply, then confirm and check what the device stored",
         kJson | kChanges | kJobs | kInventoryDevices | kTimeouts | kForce | kWithAddresses,
         &Run::Apply, SummaryKind::Changed},
        {"set", "ADDR FIELD=VALUE...",
         "apply only the fields given, such as channel.3.local_port=10003",
         kJson | kChanges | kTimeouts | kForce, &Run::Set, SummaryKind::Changed},
        {"store", "ADDR...",
         "confirm what each device works with and check what it stored: after a failed apply "
         "that sent changes",
         kJson | kJobs | kInventoryDevices | kTimeouts, &Run::Store},
        {"mac", "ADDR... [--set MAC | --from-clock]",
         "print the MAC, or set it and read it back; --from-clock gives each further device the "
         "MAC one more than the last",
         kJson | kJobs | kTimeouts | kSetMac | kFromClock, &Run::Mac},
        // Most addresses of a range hold no device: a short wait for each.
        {"scan", "RANGE...", "list the devices that answer on the addresses given",
         kJson | kJobs | kTimeouts, &Run::Scan, SummaryKind::Scan, 1000},
        {"test", "ADDR... [--channel N] [--bytes N]",
         "send a pattern through each channel and check that it comes back: needs a loopback "
         "plug on each serial port; reads the configuration and changes nothing",
         kJson | kJobs | kInventoryDevices | kTimeouts | kChannel | kBytes | kDialTimeout,
         &Run::Test},
        {"history", "[FILE]", "decode a users.dat (default ./users.dat)", kJson, &Run::History},
        {"backup", "ADDR... --dir DIR [--git]",
         "keep each device's configuration as DIR/ADDR.json, written only when it changed; "
         "--git commits what changed, once a run",
         kJson | kJobs | kInventoryDevices | kTimeouts | kDir | kGit, &Run::RunBackup},
        {"inventory-targets", "FILE",
         "print the inventory's devices as a Prometheus file_sd target list, for "
         "quillet-exporter",
         0, &Run::InventoryTargets},
    };
    return commands;
}

}  // namespace

// The first element of `arguments` must be the program's name, as in
// QCoreApplication::arguments(), because the Qt parser skips it. The Run is a temporary that lasts
// until Exec() has returned the exit status, so successive calls share no state of Run.
int RunCtl(const QStringList& arguments, CtlIo& io) {
    return Run(arguments, io).Exec();
}

}  // namespace ctl
