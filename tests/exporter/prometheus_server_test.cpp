// A real Prometheus server, configured from contrib/prometheus/prometheus.yml (the example of
// MONITORING.md) with file-based discovery from quillet-ctl inventory-targets, scrapes
// quillet-exporter for 20 emulated devices on 127.0.138.1-20; the exporter listens on
// 127.0.138.250, Prometheus on 127.0.138.251. Needs Debian's prometheus.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>

#include "emulator/device_process.h"
#include "exporter/exporter_fixture.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace {

using exporter_test::Get;
using quillet::test::WaitFor;

const char kPrometheus[] = "127.0.138.251:9090";

// quillet_up by instance, as Prometheus' HTTP API reports it now.
std::map<QString, QString> UpSeries() {
    // Each entry of the result holds its labels under "metric" and a pair of time and value under
    // "value"; the value is a string, so callers compare it with "1" and not with a number. A body
    // that is no JSON, as while the server is still starting, gives an empty map, which the
    // polling test takes as not ready yet.
    const auto r = Get(kPrometheus, "/api/v1/query?query=quillet_up");
    std::map<QString, QString> up;
    const QJsonObject root = QJsonDocument::fromJson(r.body).object();
    for (const QJsonValue& v : root["data"].toObject()["result"].toArray()) {
        const QJsonObject series = v.toObject();
        up[series["metric"].toObject()["instance"].toString()] =
            series["value"].toArray().at(1).toString();
    }
    return up;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
    // open the text is empty, and the Replace calls that follow report failures too.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    // A failed ASSERT leaves only this function; the calling test is marked failed but runs on. On
    // success the file is flushed and closed when this returns, so another process can read it at
    // once.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// Replaces `from`, which the example must hold, by `to`.
void Replace(QByteArray& text, const QByteArray& from, const QByteArray& to) {
    EXPECT_TRUE(text.contains(from)) << "the example has no " << from.toStdString();
    text.replace(from, to);
}

class PrometheusServer : public ::testing::Test {
  protected:
    void TearDown() override {
        // Runs after a failed ASSERT or a skip as well, so no process outlives the test. Each is
        // waited for, so that the fixed addresses are free again and Prometheus no longer writes
        // to m_dir when it is removed.
        for (QProcess* p : {&m_prometheus, &m_exporter, &m_devices, &m_last})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    // Declared before the processes and so destroyed after them, since Prometheus keeps its data
    // here.
    QTemporaryDir m_dir;
    QProcess m_devices;  // 127.0.138.1-19
    // A process of its own, so that this one device can be stopped while the other 19 go on
    // answering.
    QProcess m_last;     // 127.0.138.20
    QProcess m_exporter;
    QProcess m_prometheus;
};

TEST_F(PrometheusServer, ScrapesTwentyDevicesAndSeesOneGoDown) {
    // Checked before anything is started.
    if (QStandardPaths::findExecutable(QStringLiteral("prometheus")).isEmpty())
        GTEST_SKIP() << "prometheus is not installed (Debian package prometheus)";
    ASSERT_TRUE(emulator_test::StartDevice(m_devices, {"--listen", "127.0.138.1-127.0.138.19"}));
    ASSERT_TRUE(emulator_test::StartDevice(m_last, {"--listen", "127.0.138.20"}));
    QJsonArray devices;
    for (int i = 1; i <= 20; ++i)
        devices.append(QJsonObject{{"address", QStringLiteral("127.0.138.%1").arg(i)}});
    const QString inventory = m_dir.filePath("fleet.json");
    // The same inventory goes to quillet-ctl, which makes the target list from it, and to the
    // exporter, so both know the same 20 devices.
    WriteFile(inventory, QJsonDocument(QJsonObject{{"devices", devices}}).toJson());
    const auto targets =
        quillet::test::RunProgram(QUILLET_CTL_PROGRAM, {"inventory-targets", inventory});
    ASSERT_EQ(targets.exitCode, 0) << targets.err.toStdString();
    const QString targetsFile = m_dir.filePath("quillet-targets.json");
    WriteFile(targetsFile, targets.out.toUtf8());
    ASSERT_TRUE(exporter_test::StartExporter(
        m_exporter, {"--listen", "127.0.138.250:9630", "--inventory", inventory}));

    QByteArray config = ReadFile(QUILLET_SOURCE_DIR "/contrib/prometheus/prometheus.yml");
    Replace(config, "127.0.0.1:9630", "127.0.138.250:9630");
    Replace(config, "/etc/prometheus/quillet-targets.json", targetsFile.toUtf8());
    Replace(config, "/etc/prometheus/quillet-alerts.yml",
            QUILLET_SOURCE_DIR "/contrib/prometheus/quillet-alerts.yml");
    // The interval and the time-out change together, because Prometheus rejects a configuration
    // whose scrape time-out is longer than its scrape interval.
    Replace(config, "scrape_interval: 30s", "scrape_interval: 1s");
    Replace(config, "scrape_timeout: 10s", "scrape_timeout: 1s");
    Replace(config, "evaluation_interval: 30s", "evaluation_interval: 1s");
    WriteFile(m_dir.filePath("prometheus.yml"), config);
    // Puts standard error into the output that the failure message below reads.
    m_prometheus.setProcessChannelMode(QProcess::MergedChannels);
    m_prometheus.start(QStringLiteral("prometheus"),
                       {"--config.file=" + m_dir.filePath("prometheus.yml"),
                        "--storage.tsdb.path=" + m_dir.filePath("data"),
                        QStringLiteral("--web.listen-address=") + kPrometheus});
    // This only shows that the process runs; its HTTP API may not answer yet, which the polling
    // below allows for.
    ASSERT_TRUE(m_prometheus.waitForStarted(5000));

    std::map<QString, QString> up;
    QElapsedTimer sinceAsked;
    const auto all = [&](int devicesUp, const char* lastValue) {
        // Asked five times a second: a scrape comes every second.
        if (sinceAsked.isValid() && sinceAsked.elapsed() < 200) return false;
        sinceAsked.start();
        up = UpSeries();
        if (up.size() != 20) return false;
        int ones = 0;
        for (const auto& [instance, value] : up) ones += value == QLatin1String("1");
        return ones == devicesUp && up["127.0.138.20"] == QLatin1String(lastValue);
    };
    // The long limit covers Prometheus' start, its reading of the targets file and the first
    // scrape of every device.
    EXPECT_TRUE(WaitFor([&] { return all(20, "1"); }, 60000))
        << up.size()
        << " series; Prometheus said: " << m_prometheus.readAll().right(2000).toStdString();
    emulator_test::StopDevice(m_last);
    // The stopped device must stay as a series with value 0 while the other 19 remain at 1. Had
    // its series vanished, the size would be 19 and the wait would fail.
    EXPECT_TRUE(WaitFor([&] { return all(19, "0"); }, 30000))
        << up.size() << " series, 127.0.138.20: " << up["127.0.138.20"].toStdString();
}

}  // namespace
