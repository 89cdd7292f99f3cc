// quillet-exporter probing 250 emulated devices (quillet-device on 127.0.140.1-250), beside
// quillet-ctl doing the same queries (18 and 65) to the same devices in the same run.
//
// exporter: each round sends the 250 probes at once, each on its own HTTP connection, as 250
// Prometheus targets due together would; probes per second is 250 over the round's wall time.
// Then 250 probes one after the other (latency of one probe). CPU per probe is the exporter
// process's user + system time (/proc/PID/stat) over all probes of the run, HTTP included.
// quillet-ctl show: one process per device (as a cron job per device would run it), 32 at once;
// CPU per device from the children's rusage. quillet-ctl scan of the 250 addresses with
// --jobs 250: one process for all, the same two queries per device.
//
//   quillet_bench_exporter [--rounds N]

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <vector>

#include "exporter/http_client.h"
#include "support/wait.h"

namespace {

using exporter_test::HttpGet;
using quillet::test::WaitFor;

constexpr int kDevices = 250;
const QHostAddress kExporter(QStringLiteral("127.0.140.251"));
constexpr quint16 kPort = 9630;

QString Device(int i) {
    return QStringLiteral("127.0.140.%1").arg(i);
}

// User + system seconds of a process.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of stat(5), counted from the state (field 3).
    return (fields[11].toDouble() + fields[12].toDouble()) / ::sysconf(_SC_CLK_TCK);
}

double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Probes the devices given, all at once; how many came back with quillet_up 1.
int ProbeAll(const std::vector<int>& devices) {
    std::vector<std::unique_ptr<HttpGet>> gets;
    for (int d : devices)
        gets.push_back(
            std::make_unique<HttpGet>(kExporter, kPort, "/probe?target=" + Device(d).toLatin1()));
    WaitFor(
        [&] {
            for (const auto& g : gets)
                if (!g->reply().done) return false;
            return true;
        },
        60000);
    int up = 0;
    for (const auto& g : gets) up += g->reply().body.contains("\nquillet_up 1\n");
    return up;
}

bool WaitLine(QProcess& p, const char* start) {
    return WaitFor([&] { return p.canReadLine() && p.readLine().startsWith(start); }, 10000);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds") rounds = std::max(1, atoi(argv[i + 1]));

    QProcess device;
    device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM),
                 {"--listen", QStringLiteral("127.0.140.1-127.0.140.%1").arg(kDevices)});
    QProcess exporter;
    exporter.start(
        QStringLiteral(QUILLET_EXPORTER_PROGRAM),
        {"--listen", QStringLiteral("127.0.140.251:%1").arg(kPort), "--max-probes", "1000"});
    if (!WaitLine(device, "quillet-device listening") ||
        !WaitLine(exporter, "quillet-exporter listening")) {
        std::fprintf(stderr, "the device or the exporter did not start\n");
        return 1;
    }
    std::vector<int> all;
    for (int i = 1; i <= kDevices; ++i) all.push_back(i);
    ProbeAll(all);  // warm-up: first connections, allocations

    const double cpuBefore = CpuSeconds(exporter.processId());
    std::printf("exporter, %d probes at once (%d rounds):\n", kDevices, rounds);
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const int up = ProbeAll(all);
        const double s = t.nsecsElapsed() / 1e9;
        best = std::min(best, s);
        std::printf("  round %d: %.1f ms, %.0f probes/s, %d up\n", r + 1, s * 1000, kDevices / s,
                    up);
    }
    QElapsedTimer t;
    t.start();
    int upOneByOne = 0;
    for (int d : all) upOneByOne += ProbeAll({d});
    const double oneByOne = t.nsecsElapsed() / 1e9;
    const int probes = kDevices * (rounds + 1);
    const double cpu = CpuSeconds(exporter.processId()) - cpuBefore;
    std::printf("  best round: %.0f probes/s\n", kDevices / best);
    std::printf("exporter, one probe after the other: %.3f ms a probe (%d up)\n",
                oneByOne * 1000 / kDevices, upOneByOne);
    std::printf("exporter CPU: %.1f us a probe (%d probes, %.3f s)\n", cpu * 1e6 / probes, probes,
                cpu);

    // quillet-ctl show, one process per device, 32 at once.
    const double childrenBefore = ChildrenCpuSeconds();
    t.start();
    int next = 0;
    int ok = 0;
    std::vector<std::unique_ptr<QProcess>> running;
    while (next < kDevices || !running.empty()) {
        while (next < kDevices && running.size() < 32) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral(QUILLET_CTL_PROGRAM), {"show", Device(++next)});
            running.push_back(std::move(p));
        }
        WaitFor(
            [&] {
                for (const auto& p : running)
                    if (p->state() == QProcess::NotRunning) return true;
                return false;
            },
            30000);
        std::erase_if(running, [&](const std::unique_ptr<QProcess>& p) {
            if (p->state() != QProcess::NotRunning) return false;
            ok += p->exitCode() == 0;
            return true;
        });
    }
    const double showWall = t.nsecsElapsed() / 1e9;
    const double showCpu = ChildrenCpuSeconds() - childrenBefore;
    std::printf(
        "quillet-ctl show, a process per device (32 at once): %.0f devices/s, "
        "%.0f us CPU a device (%d ok)\n",
        kDevices / showWall, showCpu * 1e6 / kDevices, ok);

    const double scanBefore = ChildrenCpuSeconds();
    t.start();
    QProcess scan;
    scan.start(QStringLiteral(QUILLET_CTL_PROGRAM),
               {"scan", QStringLiteral("127.0.140.1-127.0.140.%1").arg(kDevices), "--jobs",
                QString::number(kDevices)});
    WaitFor([&] { return scan.state() == QProcess::NotRunning; }, 60000);
    const double scanWall = t.nsecsElapsed() / 1e9;
    const double scanCpu = ChildrenCpuSeconds() - scanBefore;
    std::printf(
        "quillet-ctl scan of the %d, one process (--jobs %d): %.1f ms, %.0f devices/s, "
        "%.1f us CPU a device (exit %d)\n",
        kDevices, kDevices, scanWall * 1000, kDevices / scanWall, scanCpu * 1e6 / kDevices,
        scan.exitCode());

    exporter.kill();
    device.kill();
    exporter.waitForFinished();
    device.waitForFinished();
    return 0;
}
