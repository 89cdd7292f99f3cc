// quillet-exporter run as a program against quillet-device programs on 127.0.131.x to
// 127.0.137.x, one block per test (they run in parallel); the exporter of a test listens on .250
// of its block.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "emulator/device_process.h"
#include "exporter/exporter_fixture.h"
#include "support/run_program.h"

namespace {

using emulator_test::StartDevice;
using emulator_test::StopDevice;
using exporter_test::Get;
using exporter_test::GetAll;
using exporter_test::PromtoolProblems;
using exporter_test::StartExporter;
using exporter_test::Value;
using quillet::test::RunProgram;

// Compared as a whole, so a missing version or charset fails the test.
const QByteArray kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Each test gets a fresh object: an empty directory for its files and two processes not yet
// started. A test that only runs programs to their end leaves both processes unused.
class ExporterProgram : public ::testing::Test {
  protected:
    void TearDown() override {
        // This runs after a failed ASSERT as well, so neither program outlives its test and keeps
        // its port. kill() does not wait for the end, so that is done separately before the
        // QProcess is destroyed.
        for (QProcess* p : {&m_exporter, &m_device})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    QString WriteFile(const QString& name, const QByteArray& text) {
        QFile file(m_dir.filePath(name));
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // The destructor closes the file on return and writes out what is still buffered, so a
        // program started afterwards finds the whole text.
        return file.fileName();
    }

    QTemporaryDir m_dir;
    QProcess m_device;
    QProcess m_exporter;
};

TEST_F(ExporterProgram, PromtoolAcceptsEveryMetric) {
    ASSERT_TRUE(StartDevice(m_device, {"--listen", "127.0.131.1"}));
    // The inventory names two fields. The mask is the one the device reports, but its channel 2
    // does not run at 115200 baud, so exactly one field drifts.
    const QString inventory =
        WriteFile("fleet.json",
                  R"({"defaults": {"channels": [{"channel": 2, "serial": {"baud": 115200}}]},
            "devices": [{"address": "127.0.131.1", "device": {"mask": "255.255.255.0"}}]})");
    ASSERT_TRUE(
        StartExporter(m_exporter, {"--listen", "127.0.131.250:9630", "--inventory", inventory}));
    const auto up = Get("127.0.131.250:9630", "/probe?target=127.0.131.1");
    // No device was started on .2. The probe fails, yet the page is still served with status 200
    // and tells of the failure as quillet_up 0.
    const auto down = Get("127.0.131.250:9630", "/probe?target=127.0.131.2");
    // Fetched last, because its counters must already hold both probes.
    const auto own = Get("127.0.131.250:9630", "/metrics");
    for (const auto* r : {&up, &down, &own}) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->contentType, kContentType);
        EXPECT_EQ(PromtoolProblems(r->body).toStdString(), "");
    }
    for (const char* name : {"quillet_up", "quillet_probe_duration_seconds", "quillet_device_info",
                             "quillet_channel_info", "quillet_channel_baud", "quillet_config_drift",
                             "quillet_config_drift_fields"}) {
        // The space after the name keeps quillet_config_drift from being satisfied by the line of
        // quillet_config_drift_fields.
        EXPECT_TRUE(up.body.contains(QByteArray("# HELP ") + name + ' ')) << name;
        EXPECT_TRUE(up.body.contains(QByteArray("# TYPE ") + name + " gauge\n")) << name;
    }
    // Value() returns an empty optional for a missing series, which equals neither 0 nor 1. A
    // series that is absent therefore fails even where 0 is expected.
    EXPECT_EQ(Value(up.body, "quillet_up"), 1);
    EXPECT_EQ(Value(up.body,
                    "quillet_device_info{ip=\"192.168.1.200\",mask=\"255.255.255.0\","
                    "gateway=\"192.168.1.1\",mac=\"04-A1-B2-C3-D4-E5\"}"),
              1);
    // The order and spelling of the labels are part of the match, since Value() compares the
    // series as text.
    EXPECT_EQ(Value(up.body,
                    "quillet_channel_info{channel=\"8\",mode=\"client\","
                    "local_port=\"10008\",remote_ip=\"192.168.1.222\","
                    "remote_port=\"20008\",baud=\"9600\",data_bits=\"8\","
                    "parity=\"none\",stop_bits=\"1\"}"),
              1);
    EXPECT_EQ(Value(up.body, "quillet_channel_baud{channel=\"3\"}"), 9600);
    EXPECT_EQ(Value(up.body, "quillet_config_drift{field=\"device.mask\"}"), 0);
    EXPECT_EQ(Value(up.body, "quillet_config_drift{field=\"channel.2.serial.baud\"}"), 1);
    EXPECT_EQ(Value(up.body, "quillet_config_drift_fields"), 1);
    // A device the inventory does not name has no drift to report.
    EXPECT_EQ(Value(down.body, "quillet_up"), 0);
    EXPECT_FALSE(down.body.contains("quillet_config_drift"));
    EXPECT_FALSE(down.body.contains("quillet_device_info"));
    // One probe of each outcome, two in all; reading /metrics does not count as a probe.
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_total{result=\"success\"}"), 1);
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_total{result=\"failure\"}"), 1);
    EXPECT_EQ(Value(own.body, "quillet_exporter_probe_duration_seconds_count"), 2);
    // QUILLET_VERSION is a string literal that the compiler joins with its neighbours.
    EXPECT_EQ(Value(own.body, "quillet_exporter_build_info{version=\"" QUILLET_VERSION "\"}"), 1);
}

TEST_F(ExporterProgram, DriftAppearsAfterSetAndVanishesAfterApply) {
    ASSERT_TRUE(StartDevice(m_device, {"--listen", "127.0.132.1"}));
    const QString inventory =
        WriteFile("fleet.json",
                  R"({"defaults": {"channels": [{"channel": 3, "local_port": 10003}]},
                      "devices": [{"address": "127.0.132.1"}]})");
    ASSERT_TRUE(
        StartExporter(m_exporter, {"--listen", "127.0.132.250:9630", "--inventory", inventory}));
    // This series stays in the page while the field agrees and then has the value 0; it turns 1
    // when the field differs.
    const QByteArray drift = "quillet_config_drift{field=\"channel.3.local_port\"}";
    auto probe = Get("127.0.132.250:9630", "/probe?target=127.0.132.1");
    // The device starts with local port 10003 on channel 3, the value the inventory asks for.
    EXPECT_EQ(Value(probe.body, drift), 0);
    EXPECT_EQ(Value(probe.body, "quillet_config_drift_fields"), 0);

    // Changes the device without the exporter taking part. The next probe has to ask the device
    // again to notice it; an answer kept from the first probe would still say 0.
    auto run =
        RunProgram(QUILLET_CTL_PROGRAM, {"set", "127.0.132.1", "channel.3.local_port=10093"});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    probe = Get("127.0.132.250:9630", "/probe?target=127.0.132.1");
    EXPECT_EQ(Value(probe.body, drift), 1);
    EXPECT_EQ(Value(probe.body, "quillet_config_drift_fields"), 1);

    // The file applied here is the one the exporter compares with, so a successful apply must
    // bring the drift back to 0.
    run = RunProgram(QUILLET_CTL_PROGRAM, {"apply", "--inventory", inventory});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    probe = Get("127.0.132.250:9630", "/probe?target=127.0.132.1");
    EXPECT_EQ(Value(probe.body, drift), 0);
    EXPECT_EQ(Value(probe.body, "quillet_config_drift_fields"), 0);
}

// Even with an inventory the device differs from, a probe only asks.
TEST_F(ExporterProgram, SendsNothingButTheTwoQueries) {
    // With --verbose the device logs the frames it receives, and that log is what the test
    // examines at the end.
    ASSERT_TRUE(StartDevice(m_device, {"--listen", "127.0.133.1", "--verbose"}));
    // Four fields differ from the device: its IP, its MAC, and the local port and baud rate of
    // channel 1. Each would call for a setting command if a probe tried to correct it.
    const QString inventory = WriteFile(
        "fleet.json", R"({"devices": [{"address": "127.0.133.1", "device": {"ip": "10.9.9.9",
            "mac": "04-00-00-00-00-01"}, "channels": [{"channel": 1, "local_port": 1,
            "serial": {"baud": 1200}}]}]})");
    ASSERT_TRUE(
        StartExporter(m_exporter, {"--listen", "127.0.133.250:9630", "--inventory", inventory}));
    const auto replies = GetAll(
        "127.0.133.250:9630",
        {"/probe?target=127.0.133.1", "/probe?target=127.0.133.1", "/probe?target=127.0.133.1"});
    for (const auto& r : replies) {
        EXPECT_EQ(Value(r.body, "quillet_up"), 1);
        EXPECT_EQ(Value(r.body, "quillet_config_drift_fields"), 4);
    }
    // The exporter goes first, so that no further frame can come from it, and the log is read only
    // after the device has ended, when its output is complete.
    m_exporter.kill();
    m_exporter.waitForFinished(5000);
    EXPECT_EQ(StopDevice(m_device), 0);
    QStringList received;
    // Received frames start with "<- "; replies and other lines are dropped. A setting command
    // would stay in the list and break the comparison below.
    for (const QString& line : QString::fromUtf8(m_device.readAll()).split(u'\n'))
        if (line.startsWith(QLatin1String("<- "))) received << line;
    // The three probes run side by side: their frames interleave.
    received.sort();
    // The log gives codes in decimal: 18 is 0x12, the configuration query, and 65 is 0x41, the MAC
    // query. Three probes make three of each.
    EXPECT_EQ(received.join(u'|').toStdString(),
              "<- 18 query|<- 18 query|<- 18 query|<- 65 query-mac|<- 65 query-mac|"
              "<- 65 query-mac");
}

TEST_F(ExporterProgram, SilentDeviceIsDownBeforeTheScrapeGivesUp) {
    ASSERT_TRUE(StartDevice(m_device, {"--listen", "127.0.134.1", "--silent"}));
    ASSERT_TRUE(StartExporter(m_exporter, {"--listen", "127.0.134.250:9630"}));
    // 1.5 s announced: the probe has 1 s.
    const auto r = Get("127.0.134.250:9630", "/probe?target=127.0.134.1",
                       {{"X-Prometheus-Scrape-Timeout-Seconds", "1.5"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Value(r.body, "quillet_up"), 0);
    const auto seconds = Value(r.body, "quillet_probe_duration_seconds");
    // Fatal, because an empty optional must not be dereferenced in the next lines.
    ASSERT_TRUE(seconds);
    // At least 1 s shows that the probe used the time it had; less than 1.5 s shows that it ended
    // before the announced limit of the scrape.
    EXPECT_GE(*seconds, 1.0);
    EXPECT_LT(*seconds, 1.5);
}

TEST_F(ExporterProgram, ProbesBeyondTheBoundAreRefused) {
    ASSERT_TRUE(StartDevice(m_device, {"--listen", "127.0.135.1", "--silent"}));
    // With a silent device an admitted probe holds its place for the 2 s of --timeout, long enough
    // for the other requests to arrive. Of the twelve, four get a place and end as down; the
    // remaining eight are answered with 503 instead of being queued.
    ASSERT_TRUE(StartExporter(
        m_exporter, {"--listen", "127.0.135.250:9630", "--max-probes", "4", "--timeout", "2"}));
    QList<QByteArray> targets;
    for (int i = 0; i < 12; ++i) targets << "/probe?target=127.0.135.1";
    int down = 0;
    int refused = 0;
    // The replies are counted, not checked by position, because which four requests get a place is
    // not fixed.
    for (const auto& r : GetAll("127.0.135.250:9630", targets)) {
        if (r.status == 200 && Value(r.body, "quillet_up") == 0) ++down;
        if (r.status == 503) ++refused;
    }
    EXPECT_EQ(down, 4);
    EXPECT_EQ(refused, 8);
    const auto own = Get("127.0.135.250:9630", "/metrics");
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_total{result=\"overloaded\"}"), 8);
    // Back to 0: a probe that timed out has given its place back.
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_in_flight"), 0);
}

TEST_F(ExporterProgram, RefusesTargetsOutsideAllowAndBadRequests) {
    ASSERT_TRUE(StartDevice(m_device, {"--listen", "127.0.136.1", "--verbose"}));
    ASSERT_TRUE(
        StartExporter(m_exporter, {"--listen", "127.0.136.250:9630", "--allow", "127.0.136.0/30"}));
    struct Case {
        QByteArray target;
        int status;
    } cases[] = {
        {"/probe?target=127.0.136.1", 200},
        {"/probe?target=127.0.136.4", 403},
        {"/probe?target=127.0.137.1", 403},
        {"/probe?target=x", 400},
        {"/probe?target=", 400},
        {"/probe", 400},
        {"/probe?target=127.0.136.1:65530", 400},
        {"/probe?target=127.0.136.01", 400},
        {"/nothing", 404},
    };
    // The rows add up to the totals checked below: two answered with 403, five with 400 and one
    // probe that succeeds. /nothing is no probe and is in none of these totals, so a new row may
    // change the numbers.
    for (const Case& c : cases) {
        const auto r = Get("127.0.136.250:9630", c.target);
        EXPECT_EQ(r.status, c.status) << c.target.toStdString();
    }
    const auto own = Get("127.0.136.250:9630", "/metrics");
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_total{result=\"forbidden\"}"), 2);
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_total{result=\"bad_target\"}"), 5);
    EXPECT_EQ(Value(own.body, "quillet_exporter_probes_total{result=\"success\"}"), 1);
}

TEST_F(ExporterProgram, CommandLineErrors) {
    // Valid JSON that breaks a rule of the inventory: the same address stands in it twice.
    const QString inventory = WriteFile("dup.json", R"({"devices": [{"address": "10.0.0.1"},
        {"address": "10.0.0.1"}]})");
    struct Case {
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {{"--listen", "127.0.137.250"}, 2, "--listen needs ADDR:PORT"},
        {{"--listen", "127.0.137.250:70000"}, 2, "--listen needs ADDR:PORT"},
        {{"--allow", "10.0.0.5/24"}, 2, "--allow: '10.0.0.5/24' has bits set past its /24"},
        {{"--timeout", "0"}, 2, "--timeout needs a number of seconds above 0"},
        {{"--max-probes", "0"}, 2, "--max-probes needs a number above 0"},
        {{"extra"}, 2, "unexpected argument 'extra'"},
        {{"--inventory", m_dir.filePath("none.json")}, 1, "none.json"},
        {{"--inventory", inventory, "--listen", "127.0.137.250:0"}, 1, "is listed twice"},
    };
    for (const Case& c : cases) {
        const auto run = RunProgram(QUILLET_EXPORTER_PROGRAM, c.args);
        EXPECT_EQ(run.exitCode, c.code) << c.args.join(' ').toStdString();
        // The message is searched for, not compared as a whole, so other text may surround it.
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message)))
            << c.args.join(' ').toStdString() << ": " << run.err.toStdString();
    }
}

TEST_F(ExporterProgram, InventoryTargetsIsAFileSdList) {
    // .22 is listed ahead of .21, and the output has to keep that order instead of sorting.
    const QString inventory =
        WriteFile("fleet.json", R"({"defaults": {"device": {"mask": "255.255.255.0"}},
            "devices": [{"address": "10.0.0.22"}, {"address": "10.0.0.21",
            "device": {"ip": "10.0.0.21"}}]})");
    auto run = RunProgram(QUILLET_CTL_PROGRAM, {"inventory-targets", inventory});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The whole text is compared, indentation included. Only the device addresses reach it; the
    // mask and the IP that the inventory sets do not.
    EXPECT_EQ(run.out.toStdString(),
              "[\n"
              "    {\n"
              "        \"targets\": [\n"
              "            \"10.0.0.22\",\n"
              "            \"10.0.0.21\"\n"
              "        ]\n"
              "    }\n"
              "]\n");
    // A gateway outside the subnet is apply's to refuse without --force, not a reason to leave
    // the device unwatched.
    const QString odd = WriteFile("odd.json", R"({"devices": [{"address": "10.0.0.23",
        "device": {"ip": "10.0.0.23", "mask": "255.255.255.0", "gateway": "10.0.1.1"}}]})");
    run = RunProgram(QUILLET_CTL_PROGRAM, {"inventory-targets", odd});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("\"10.0.0.23\""))) << run.out.toStdString();
    const QString dup =
        WriteFile("dup.json", R"({"devices": [{"address": "10.0.0.1"}, {"address": "10.0.0.1"}]})");
    // A duplicate address ends this command with 2, while the exporter ends with 1 for the same
    // mistake.
    run = RunProgram(QUILLET_CTL_PROGRAM, {"inventory-targets", dup});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QLatin1String("the address 10.0.0.1 is listed twice")));
    // The file name is missing here, which is a usage error and also gives 2.
    run = RunProgram(QUILLET_CTL_PROGRAM, {"inventory-targets"});
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
