// quillet-ctl on fleets of emulated devices, each figure beside its baseline in the same run.
//
// apply: a file that changes every channel's ports and serial settings (24 changes, the barrier
// query and the confirm: 27 frames a device with the query) applied to 1, 16, 64 and 250
// devices with --jobs 250. Every measurement gets a fresh quillet-device on the same 250 addresses
// (127.0.50.1-250), so every device changes everything. The devices keep what they store in
// memory: with --state-dir each confirm writes and syncs a file on the emulator's one thread,
// which would be measured instead. The wall
// time runs from the launch of quillet-ctl to its exit; "fleet" is the time quillet-ctl itself
// reports (its summary's seconds: first connect to last result). Results are printed as text,
// quillet-ctl's default. The ratio is to one device in
// the same round. The same again with devices that hold every reply back 5 ms (quillet-device
// --delay 5), as a device on a network might: then one device waits 27 times 5 ms.
//
// scan: quillet-ctl scan of 127.0.51.0/24 with 50 devices on it, beside scan --jobs 1 and beside
// 254 sequential single connects from this process to the same addresses, each device that
// accepts asked for its configuration and MAC as scan does. On loopback every other address
// refuses at once; the scan is run again with 10 addresses that drop the connect (a full accept
// queue), as addresses without a device on a network do, so that each such connect waits out its
// time-out.
//
// large: the same apply to 1,000 and 4,000 devices with --jobs 4000 (four emulators, each on
// 1,000 addresses of 127.0.50.1-127.0.65.250, fresh for every run), beside a lean epoll client
// and a naive asyncio client that make the same exchanges (quillet_bench_ctl_lean,
// ctl_naive_client.py), each run in turn in every round. Each client's wall time, processor time
// and peak resident memory (the kernel's account of the finished process) and the emulators'
// processor time during the run. Each emulator is a single-threaded process that its clients
// wait on; they run once as built and once under QT_NO_GLIB=1.
//
//   quillet_bench_ctl_fleet [--rounds N] [--device PROGRAM] [--ctl PROGRAM] [--large-only]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "support/full_listener.h"

namespace {

QString g_device = QUILLET_DEVICE_PROGRAM;
QString g_ctl = QUILLET_CTL_PROGRAM;
QString g_lean = QUILLET_LEAN_PROGRAM;
QString g_naive = QUILLET_NAIVE_CLIENT;

const int kFleetSizes[] = {1, 16, 64, 250};

// Every channel's local and remote port and serial settings differ from the factory's.
QByteArray ChangeEverything() {
    QByteArray text = "{\"channels\": [";
    for (int c = 1; c <= 8; ++c) {
        text += QStringLiteral(
                    "%1{\"channel\": %2, \"local_port\": %3, \"remote_port\": %4, "
                    "\"serial\": {\"baud\": 115200, \"data_bits\": 7, \"parity\": "
                    "\"even\", \"stop_bits\": 2}}")
                    .arg(c > 1 ? ", " : "")
                    .arg(c)
                    .arg(4000 + c)
                    .arg(5000 + c)
                    .toUtf8();
    }
    return text + "]}";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString Range(const std::vector<double>& v, int precision) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 (%2 - %3)")
        .arg(Median(v), 0, 'f', precision)
        .arg(*lo, 0, 'f', precision)
        .arg(*hi, 0, 'f', precision);
}

// A quillet-device listening on every address of `listen`, until the object goes.
class Emulator {
  public:
    explicit Emulator(const QStringList& listen, int delayMs = 0, bool qtDispatcher = false) {
        QStringList args;
        if (qtDispatcher) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
            m_process.setProcessEnvironment(env);
        }
        if (delayMs > 0) args << "--delay" << QString::number(delayMs);
        for (const QString& l : listen) args << "--listen" << l;
        // To a file: a line for each of thousands of addresses would fill a pipe that nobody
        // reads while a client runs, and stop the emulator.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("out")));
        m_process.start(g_device, args);
        // The first line comes once every address listens.
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && waited.elapsed() < 10000 && !m_process.waitForFinished(10)) {
            QFile file(m_dir.filePath(QStringLiteral("out")));
            if (file.open(QIODevice::ReadOnly)) out = file.readAll();
        }
        if (!out.startsWith("quillet-device listening on")) {
            std::fprintf(stderr, "quillet-device did not start: %s\n", out.constData());
            std::exit(1);
        }
    }
    ~Emulator() {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    // Processor time used so far, user and system.
    double CpuMs() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return 0;
        const QByteArray text = stat.readAll();
        // Fields after the command's name in parentheses: utime and stime are the 12th and 13th.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (f.value(11).toDouble() + f.value(12).toDouble()) * 1000.0 / ::sysconf(_SC_CLK_TCK);
    }

  private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

struct CtlRun {
    double wallMs = 0;
    double fleetMs = 0;
    QByteArray summary;
};

// The summary's figures from its text line: "summary: CMD N devices: X ok, ...; T s".
CtlRun RunCtl(const QStringList& args) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(g_ctl, args);
    if (!p.waitForFinished(120000)) {
        std::fprintf(stderr, "quillet-ctl did not finish\n");
        std::exit(1);
    }
    CtlRun r;
    r.wallMs = clock.nsecsElapsed() / 1e6;
    r.summary = p.readAllStandardOutput().trimmed().split('\n').last();
    const QList<QByteArray> parts = r.summary.split(';');
    r.fleetMs = parts.last().trimmed().split(' ').first().toDouble() * 1000;
    return r;
}

struct Measured {
    double wallMs = 0;
    double cpuMs = 0;  // user and system
    double maxRssMb = 0;
    QByteArray lastLine;
};

// Runs `program` to its end with its output in a file, and takes the kernel's account of it.
Measured RunMeasured(const QString& program, const QStringList& args) {
    QTemporaryDir dir;
    const QByteArray outPath = dir.filePath(QStringLiteral("out")).toLocal8Bit();
    std::vector<QByteArray> argv8 = {program.toLocal8Bit()};
    for (const QString& a : args) argv8.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argv8) argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    // Nothing of this process's own output may be left in a buffer that the child would copy.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    Measured m;
    m.wallMs = clock.nsecsElapsed() / 1e6;
    m.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    m.maxRssMb = usage.ru_maxrss / 1024.0;
    QFile out(QString::fromLocal8Bit(outPath));
    if (out.open(QIODevice::ReadOnly)) m.lastLine = out.readAll().trimmed().split('\n').last();
    return m;
}

// apply to 1,000 and 4,000 devices beside the lean and the naive client.
void Large(int rounds, const QString& file, bool qtDispatcherEmulator) {
    const int sizes[] = {1000, 4000};
    const char* names[] = {"quillet-ctl apply", "lean epoll client", "naive asyncio client"};
    // [size][client]: wall, cpu, rss, the emulator's cpu; and quillet-ctl's ratios per round.
    std::map<int, std::vector<double>> wall[3], cpu[3], rss[3], emuCpu[3];
    std::map<int, std::vector<double>> toLean, toNaiveRss;
    std::vector<double> linear;
    for (int round = 0; round < rounds; ++round) {
        std::map<int, double> ctlWall;
        for (int n : sizes) {
            QStringList ranges;
            for (int i = 0; i * 250 < n; ++i)
                ranges << QStringLiteral("127.0.%1.1-127.0.%1.%2")
                              .arg(50 + i)
                              .arg(std::min(250, n - i * 250));
            Measured m[3];
            for (int c = 0; c < 3; ++c) {
                // An idle emulated device holds five descriptors (its listener and those of its
                // four server channels): 4,000 of them in one process would pass the usual hard
                // limit of 20,000 descriptors. One emulator serves each 1,000.
                std::vector<std::unique_ptr<Emulator>> emulators;
                for (int k = 0; k < 4; ++k)
                    emulators.push_back(std::make_unique<Emulator>(
                        QStringList{QStringLiteral("127.0.%1.1-127.0.%2.250")
                                        .arg(50 + 4 * k)
                                        .arg(53 + 4 * k)},
                        0, qtDispatcherEmulator));
                const auto emulatorCpuMs = [&] {
                    double ms = 0;
                    for (const auto& e : emulators) ms += e->CpuMs();
                    return ms;
                };
                const double before = emulatorCpuMs();
                if (c == 0)
                    m[c] = RunMeasured(
                        g_ctl, QStringList{"apply", file} + ranges + QStringList{"--jobs", "4000"});
                else if (c == 1)
                    m[c] = RunMeasured(g_lean, ranges);
                else
                    m[c] = RunMeasured(QStringLiteral("/usr/bin/python3"),
                                       QStringList{g_naive} + ranges);
                emuCpu[c][n].push_back(emulatorCpuMs() - before);
                const QByteArray want =
                    c == 0 ? QStringLiteral("summary: apply %1 devices: %1 ok, ").arg(n).toUtf8()
                           : QStringLiteral(": %1 devices: %1 ok, 0 failed; %2 commands")
                                 .arg(n)
                                 .arg(27 * n)
                                 .toUtf8();
                if (!(c == 0 ? m[c].lastLine.startsWith(want) : m[c].lastLine.contains(want))) {
                    std::fprintf(stderr, "%s, %d devices: %s\n", names[c], n,
                                 m[c].lastLine.constData());
                    std::exit(1);
                }
                wall[c][n].push_back(m[c].wallMs);
                cpu[c][n].push_back(m[c].cpuMs);
                rss[c][n].push_back(m[c].maxRssMb);
            }
            toLean[n].push_back(m[0].wallMs / m[1].wallMs);
            toNaiveRss[n].push_back(m[0].maxRssMb / m[2].maxRssMb);
            ctlWall[n] = m[0].wallMs;
        }
        linear.push_back(ctlWall[4000] / ctlWall[1000]);
    }
    std::printf(
        "apply to 1,000 and 4,000 devices, --jobs 4000, emulator %s, %d rounds: median (min - "
        "max)\n",
        qtDispatcherEmulator ? "under QT_NO_GLIB=1" : "as built", rounds);
    std::printf("%8s  %-22s %-24s %-24s %-24s %-24s\n", "devices", "client", "wall ms", "cpu ms",
                "max RSS MB", "emulators cpu ms");
    for (int n : sizes) {
        for (int c = 0; c < 3; ++c)
            std::printf("%8d  %-22s %-24s %-24s %-24s %-24s\n", n, names[c],
                        qPrintable(Range(wall[c][n], 0)), qPrintable(Range(cpu[c][n], 0)),
                        qPrintable(Range(rss[c][n], 1)), qPrintable(Range(emuCpu[c][n], 0)));
    }
    for (int n : sizes)
        std::printf("%8d  quillet-ctl / lean, wall: %s; max RSS / naive: %s\n", n,
                    qPrintable(Range(toLean[n], 2)), qPrintable(Range(toNaiveRss[n], 2)));
    std::printf("quillet-ctl 4,000 / 1,000 devices, wall: %s\n", qPrintable(Range(linear, 2)));
    std::printf(
        "goals: 1,000 devices at most 1.3x the lean client; 4,000 at most 4.5x 1,000; max RSS at "
        "4,000 at most 1.2x the naive client\n\n");
}

void Apply(int rounds, const QString& file, int delayMs) {
    std::map<int, std::vector<double>> wall, fleet, wallRatio, fleetRatio;
    for (int round = 0; round < rounds; ++round) {
        std::map<int, CtlRun> runs;
        for (int n : kFleetSizes) {
            Emulator emulator({"127.0.50.1-127.0.50.250"}, delayMs);
            runs[n] = RunCtl(
                {"apply", file, QStringLiteral("127.0.50.1-127.0.50.%1").arg(n), "--jobs", "250"});
            const QByteArray want = QStringLiteral(
                                        "summary: apply %1 %2: %1 ok, 0 failed, 0 not started; %1 "
                                        "changed; %3 commands; ")
                                        .arg(n)
                                        .arg(n == 1 ? "device" : "devices")
                                        .arg(27 * n)
                                        .toUtf8();
            if (!runs[n].summary.startsWith(want)) {
                std::fprintf(stderr, "apply to %d devices: %s\n", n, runs[n].summary.constData());
                std::exit(1);
            }
        }
        for (int n : kFleetSizes) {
            wall[n].push_back(runs[n].wallMs);
            fleet[n].push_back(runs[n].fleetMs);
            wallRatio[n].push_back(runs[n].wallMs / runs[1].wallMs);
            fleetRatio[n].push_back(runs[n].fleetMs / runs[1].fleetMs);
        }
    }
    std::printf(
        "apply, every channel's ports and serial settings (27 frames a device), --jobs 250, "
        "replies held back %d ms, %d rounds: median (min - max)\n",
        delayMs, rounds);
    std::printf("%8s  %-24s %-24s %-20s %-20s\n", "devices", "wall ms", "fleet ms", "wall ratio",
                "fleet ratio");
    for (int n : kFleetSizes) {
        std::printf("%8d  %-24s %-24s %-20s %-20s\n", n, qPrintable(Range(wall[n], 1)),
                    qPrintable(Range(fleet[n], 1)), qPrintable(Range(wallRatio[n], 2)),
                    qPrintable(Range(fleetRatio[n], 2)));
    }
    std::printf(
        "goal: 250 devices in at most 3x the time of one; wall ratio %.2f, fleet ratio %.2f\n\n",
        Median(wallRatio[250]), Median(fleetRatio[250]));
}

// `silent`: addresses whose connects are neither answered nor refused, as addresses without a
// device on a network often are; every connect then waits `timeoutMs`.
void Scan(int rounds, int silent, int timeoutMs) {
    QStringList listen;
    QStringList addresses;
    for (int i = 1; i <= 50; ++i) listen << QStringLiteral("127.0.51.%1").arg(i * 5);
    for (int i = 1; i <= 254; ++i) addresses << QStringLiteral("127.0.51.%1").arg(i);
    std::vector<std::unique_ptr<quillet::test::FullListener>> holes;
    for (int i = 0; i < silent; ++i) {
        const QByteArray a = QStringLiteral("127.0.51.%1").arg(i * 5 + 2).toLatin1();
        holes.push_back(std::make_unique<quillet::test::FullListener>(a.constData(), 65530));
        if (!holes.back()->full()) {
            std::fprintf(stderr, "cannot make %s unanswered\n", a.constData());
            std::exit(1);
        }
    }
    const QString timeout = QString::number(timeoutMs / 1000.0);
    std::vector<double> scan, scanOne, connects;
    Emulator emulator(listen);
    for (int round = 0; round < rounds; ++round) {
        const CtlRun all = RunCtl({"scan", "127.0.51.0/24", "--connect-timeout", timeout});
        const CtlRun one =
            RunCtl({"scan", "127.0.51.0/24", "--jobs", "1", "--connect-timeout", timeout});
        const QByteArray want = QStringLiteral(
                                    "summary: scan 254 addresses: 50 found, 0 failed, "
                                    "%1 refused, %2 timed out; ")
                                    .arg(204 - silent)
                                    .arg(silent)
                                    .toUtf8();
        for (const CtlRun* r : {&all, &one}) {
            if (!r->summary.startsWith(want)) {
                std::fprintf(stderr, "scan: %s\n", r->summary.constData());
                std::exit(1);
            }
        }
        scan.push_back(all.wallMs);
        scanOne.push_back(one.wallMs);

        QElapsedTimer clock;
        clock.start();
        int accepted = 0;
        for (const QString& a : addresses) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(a), 65530);
            if (!socket.waitForConnected(timeoutMs)) continue;
            ++accepted;
            // The configuration block (100 bytes), then the MAC (14 bytes).
            for (const auto& [query, size] :
                 {std::pair{QByteArray::fromHex("FAFB12015C0000FCFD"), 100},
                  std::pair{QByteArray::fromHex("FAFB4101060000FCFD"), 14}}) {
                socket.write(query);
                qint64 got = 0;
                while (got < size && socket.waitForReadyRead(1000)) got += socket.readAll().size();
            }
            socket.abort();
        }
        connects.push_back(clock.nsecsElapsed() / 1e6);
        if (accepted != 50) {
            std::fprintf(stderr, "sequential connects: %d accepted\n", accepted);
            std::exit(1);
        }
    }
    std::printf(
        "scan of a /24 with 50 devices, %d addresses unanswered, connect time-out %d ms, "
        "%d rounds: wall ms, median (min - max)\n",
        silent, timeoutMs, rounds);
    std::printf("  quillet-ctl scan 127.0.51.0/24               %s\n", qPrintable(Range(scan, 1)));
    std::printf("  quillet-ctl scan 127.0.51.0/24 --jobs 1      %s\n",
                qPrintable(Range(scanOne, 1)));
    std::printf("  254 sequential connects, each device queried %s\n\n",
                qPrintable(Range(connects, 1)));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool largeOnly = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--large-only") largeOnly = true;
        if (i + 1 == args.size()) break;
        if (args[i] == "--rounds") rounds = std::max(1, args[i + 1].toInt());
        if (args[i] == "--device") g_device = args[i + 1];
        if (args[i] == "--ctl") g_ctl = args[i + 1];
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("everything.json");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(ChangeEverything()) <= 0) return 1;
    f.close();
    Large(rounds, file, false);
    Large(rounds, file, true);
    if (largeOnly) return 0;
    Apply(rounds, file, 0);
    Apply(rounds, file, 5);
    Scan(rounds, 0, 1000);
    Scan(rounds, 10, 300);
    return 0;
}
