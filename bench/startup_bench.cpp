// Start-up to the first complete frame, and peak memory, of the tool beside its baselines.
// Every program runs once to warm the caches and then --runs times, the programs taking turns
// (each round starting one program further on), each run in a fresh working directory with
// QUILLET_EXIT_AFTER_FIRST_PAINT=1. The start-up time runs from just before the launch to the
// moment the program reports its first frame (both read on the steady clock). The memory figures
// are the anonymous resident memory (RssAnon: heap and images, no mapped files) with the first
// frame up, and the peak resident set (VmHWM) at exit. Beside each program's own figures, the ratio
// of its start-up to that of the program labelled "baseline" in the same round (the median and the
// 10th and 90th percentiles over the rounds), so that a machine whose speed drifts compares like
// with like.
//
//   quillet_bench_startup [--runs N] [--platform offscreen|xcb] [--size WxH] [--pause-ms N]
//                         LABEL=COMMAND...
//
// offscreen gets a WxH screen (1920x1080 by default) from a configuration file; xcb uses the
// display in DISPLAY (for example under xvfb-run -s '-screen 0 1920x1080x24'). --pause-ms waits
// before every launch: an X server is still busy for a while after a full-screen client has gone
// (Xvfb here: 10 - 20 ms of its CPU), and a program launched at once waits for it; so with xcb it
// is 300 unless given, and 0 offscreen.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

struct Program {
    QString label;
    QStringList command;
    std::vector<double> startMs;  // launch to first frame
    std::vector<double> wallMs;   // launch to exit
    std::vector<double> peakMb;
    std::vector<double> anonMb;  // anonymous resident memory at the first frame
};

double NowNs() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// One run; false when the program did not report a frame.
bool RunOnce(Program& p, const QProcessEnvironment& env, const QString& dir, bool record) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double launched = NowNs();
    process.start(p.command.first(), p.command.mid(1));
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    const double ended = NowNs();
    double frameNs = -1, peakKb = -1, anonKb = -1;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("first-frame-ns ")) frameNs = line.mid(15).toDouble();
        if (line.startsWith("vmhwm-kb ")) peakKb = line.mid(9).toDouble();
        if (line.startsWith("rss-anon-kb ")) anonKb = line.mid(12).toDouble();
    }
    if (frameNs < 0) return false;
    if (record) {
        p.startMs.push_back((frameNs - launched) / 1e6);
        p.wallMs.push_back((ended - launched) / 1e6);
        if (peakKb >= 0) p.peakMb.push_back(peakKb / 1024);
        if (anonKb >= 0) p.anonMb.push_back(anonKb / 1024);
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: quillet_bench_startup [--runs N] [--platform offscreen|xcb] [--size WxH] "
                 "[--pause-ms N] LABEL=COMMAND...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 30;
    QString platform = QStringLiteral("offscreen");
    int width = 1920, height = 1080;
    int pauseMs = -1;  // by the platform, unless given
    std::vector<Program> programs;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--runs") && hasValue) {
            runs = std::max(1, args[++i].toInt());
        } else if (a == QLatin1String("--platform") && hasValue) {
            platform = args[++i];
        } else if (a == QLatin1String("--size") && hasValue) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            if (wh.size() != 2) return Usage();
            width = wh[0].toInt();
            height = wh[1].toInt();
        } else if (a == QLatin1String("--pause-ms") && hasValue) {
            pauseMs = std::max(0, args[++i].toInt());
        } else if (const qsizetype eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            Program p{a.left(eq), QProcess::splitCommand(a.mid(eq + 1)), {}, {}, {}, {}};
            if (p.command.isEmpty()) return Usage();
            // Each run starts in a directory of its own: a path given relative to here has to
            // be made absolute.
            if (p.command.first().contains(QLatin1Char('/')))
                p.command.first() = QFileInfo(p.command.first()).absoluteFilePath();
            programs.push_back(std::move(p));
        } else {
            return Usage();
        }
    }
    if (programs.empty() ||
        (platform != QLatin1String("offscreen") && platform != QLatin1String("xcb")))
        return Usage();
    if (pauseMs < 0) pauseMs = platform == QLatin1String("xcb") ? 300 : 0;

    QTemporaryDir scratch;  // 0700: also the runtime directory Qt asks for
    if (!scratch.isValid()) return 1;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLET_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
    if (platform == QLatin1String("offscreen")) {
        const QString config = scratch.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"bench\", \"x\": 0, \"y\": 0, "
                                  "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                                  "\"logicalBase\": 96, \"dpr\": 1}]}\n")
                       .arg(width)
                       .arg(height)
                       .toUtf8());
        file.close();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   QStringLiteral("offscreen:configfile=") + config);
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    // Each round starts one program further on, so that every program takes every place in the
    // rounds equally often: on this machine a program that runs right after the baseline starts
    // faster than one that runs after another program. Each still follows the same program
    // every time; under an X server only --pause-ms takes the one before out of the figures.
    const size_t count = programs.size();
    for (int run = -1; run < runs; ++run) {
        for (size_t k = 0; k < count; ++k) {
            Program& p = programs[(k + static_cast<size_t>(std::max(run, 0))) % count];
            QTemporaryDir dir(scratch.filePath(QStringLiteral("run-XXXXXX")));
            if (pauseMs > 0) QThread::msleep(static_cast<unsigned long>(pauseMs));
            if (!RunOnce(p, env, dir.path(), run >= 0)) {
                std::fprintf(stderr, "%s: no first frame reported\n", qPrintable(p.label));
                return 1;
            }
        }
    }

    if (platform == QLatin1String("offscreen"))
        std::printf("offscreen %dx%d, %d runs each\n", width, height, runs);
    else
        std::printf("xcb on %s, %d runs each\n", qgetenv("DISPLAY").constData(), runs);
    std::printf("%-14s %12s %8s %8s %10s %10s %10s %18s\n", "program", "first frame", "p10", "p90",
                "to exit", "VmHWM", "RssAnon", "/ baseline");
    std::printf("%-14s %12s %8s %8s %10s %10s %10s %18s\n", "", "median ms", "ms", "ms",
                "median ms", "median MB", "median MB", "median (p10-p90)");
    // A program that does not report a figure gets a dash.
    auto mb = [](const std::vector<double>& v) {
        return v.empty() ? QStringLiteral("-") : QString::number(Median(v), 'f', 1);
    };
    const auto baseline = std::find_if(programs.begin(), programs.end(), [](const Program& p) {
        return p.label == QLatin1String("baseline");
    });
    for (const Program& p : programs) {
        QString ratio = QStringLiteral("-");
        if (baseline != programs.end()) {
            std::vector<double> r;  // round by round: both ran one after the other
            for (size_t i = 0; i < p.startMs.size(); ++i)
                r.push_back(p.startMs[i] / baseline->startMs[i]);
            ratio = QStringLiteral("%1 (%2-%3)")
                        .arg(Median(r), 0, 'f', 2)
                        .arg(Quantile(r, 0.1), 0, 'f', 2)
                        .arg(Quantile(r, 0.9), 0, 'f', 2);
        }
        std::printf("%-14s %12.1f %8.1f %8.1f %10.1f %10s %10s %18s\n", qPrintable(p.label),
                    Median(p.startMs), Quantile(p.startMs, 0.1), Quantile(p.startMs, 0.9),
                    Median(p.wallMs), qPrintable(mb(p.peakMb)), qPrintable(mb(p.anonMb)),
                    qPrintable(ratio));
    }
    return 0;
}
