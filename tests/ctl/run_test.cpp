// quillet-ctl against emulated devices over loopback (127.0.40.x to 127.0.43.x): apply end to end
// with the devices' state files as the judge, failures per device beside devices that succeed,
// bad input that contacts nobody, scan, Ctrl+C, and the outputs.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include "ctl/Fleet.h"
#include "ctl_fixture.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/Replies.h"
#include "link/Codecs.h"
#include "link/History.h"
#include "support/addresses.h"

using ctl_test::Devices;
using ctl_test::RunCtl;

namespace {

using quillet::test::Ip;

// Every kind of field, some equal to the factory configuration already.
const char kChanges[] = R"({
  "device": { "ip": "10.0.40.1", "gateway": "10.0.40.254", "mac": "50-6B-02-0D-A1-F3" },
  "channels": [
    { "channel": 1, "local_port": 4001, "remote_port": 5001 },
    { "channel": 4, "remote_ip": "10.9.9.9", "serial": { "baud": 115200, "parity": "even" } },
    { "channel": 8, "work_mode": "client", "local_port": 10008 }
  ]
})";

EmulatorState ChangedState() {
    EmulatorState s = EmulatorState::Factory();
    s.ip = Ip(10, 0, 40, 1);
    s.gateway = Ip(10, 0, 40, 254);
    s.mac = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    s.channels[0].localPort = 4001;
    s.channels[0].remotePort = 5001;
    s.channels[3].remoteIp = Ip(10, 9, 9, 9);
    s.channels[3].serial = 0xA8;  // 115200 baud, 8 data bits, even parity, 1 stop bit
    return s;
}

QStringList Sorted(QStringList lines) {
    lines.sort();
    return lines;
}

TEST(Apply, BringsEachDeviceToTheFileAndASecondApplySendsOnlyTheQuery) {
    Devices devices;
    devices.Add({"127.0.40.1", "127.0.40.2"});
    devices.Write("site.json", kChanges);
    const QString file = devices.File("site.json");

    const auto first = RunCtl({"apply", file, "127.0.40.1", "127.0.40.2", "--json"});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    const QList<int> everything = {18, 65, 2, 3, 5, 4, 67, 65, 1, 18, 17};
    for (const QString a : {"127.0.40.1", "127.0.40.2"}) {
        EXPECT_EQ(devices.Codes(a), everything) << a.toStdString();
        EXPECT_EQ(devices.StateFile(a), ChangedState()) << a.toStdString();
        const QJsonObject r = first.devices()[a];
        EXPECT_EQ(r["command"], "apply");
        EXPECT_EQ(r["result"], "ok");
        EXPECT_EQ(r["changed"], true);
        EXPECT_EQ(r["dry_run"], false);
        EXPECT_TRUE(r["failure"].isNull());
        EXPECT_EQ(r["commands"].toArray().size(), 11);
        EXPECT_EQ(r["planned"].toArray().size(), 9);
        EXPECT_EQ(r["unstored"], false);
        EXPECT_EQ(r["unverified"], QJsonArray());
        const QJsonObject cmd = r["commands"].toArray()[2].toObject();
        EXPECT_EQ(cmd["code"], 2);
        EXPECT_EQ(cmd["step"], "set-local-port");
        EXPECT_EQ(cmd["channel"], 1);
        EXPECT_EQ(cmd["frame"], "FA FB 02 03 01 0F A1 00 00 FC FD");
        const QJsonArray diffs = r["differences"].toArray();
        ASSERT_EQ(diffs.size(), 8);
        const QJsonObject ipDiff{
            {"field", "device.ip"}, {"device", "192.168.1.200"}, {"file", "10.0.40.1"}};
        EXPECT_EQ(diffs[0].toObject(), ipDiff);
        EXPECT_EQ(r["before"]["device"]["mac"], "04-A1-B2-C3-D4-E5");
        // The stored configuration in the file's format: what the confirm's answer holds.
        const QJsonObject stored = r["stored"].toObject();
        EXPECT_EQ(stored["device"]["ip"], "10.0.40.1");
        EXPECT_EQ(stored["device"]["mac"], "50-6B-02-0D-A1-F3");
        EXPECT_EQ(stored["channels"][3]["serial"]["parity"], "even");
        EXPECT_EQ(stored["channels"][0]["local_port"], 4001);
    }
    const QJsonObject summary = first.summary();
    EXPECT_EQ(summary["command"], "apply");
    EXPECT_EQ(summary["devices"], 2);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["changed"], 2);
    EXPECT_EQ(summary["commands"], 22);

    // Nothing differs any more: the query (and the MAC the file names) is all that goes out.
    const auto second = RunCtl({"apply", file, "127.0.40.1", "127.0.40.2"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(devices.Codes("127.0.40.1"), everything + QList<int>({18, 65}));
    EXPECT_EQ(
        Sorted(second.lines()).mid(0, 2),
        (QStringList{"127.0.40.1 ok commands=2 unchanged", "127.0.40.2 ok commands=2 unchanged"}));
    EXPECT_TRUE(second.lines().last().startsWith(
        "summary: apply 2 devices: 2 ok, 0 failed, 0 not started; 0 changed; 4 commands; "));
}

TEST(Apply, DryRunSendsOnlyTheQueryAndPrintsThePlan) {
    Devices devices;
    devices.Add({"127.0.40.3"});
    devices.Write("one.json", R"({"channels": [{"channel": 2, "local_port": 4002}]})");
    const auto r = RunCtl({"apply", devices.File("one.json"), "127.0.40.3", "--dry-run"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(devices.Codes("127.0.40.3"), QList<int>{18});
    EXPECT_EQ(r.lines().mid(0, 4),
              (QStringList{"127.0.40.3 would send 3",
                           "  set-local-port channel 2: FA FB 02 03 02 0F A2 00 00 FC FD",
                           "  barrier: FA FB 12 01 5C 00 00 FC FD",
                           "  confirm: FA FB 11 01 5C 00 00 FC FD"}));
    EXPECT_EQ(devices.Stored("127.0.40.3"), EmulatorState::Factory());

    const auto json =
        RunCtl({"set", "127.0.40.3", "channel.2.local_port=4002", "--dry-run", "--json"});
    const QJsonObject d = json.devices()["127.0.40.3"];
    EXPECT_EQ(d["dry_run"], true);
    EXPECT_EQ(d["changed"], false);
    EXPECT_EQ(d["planned"].toArray().size(), 3);
    EXPECT_EQ(devices.Codes("127.0.40.3"), (QList<int>{18, 18}));
}

// Replies cut into 3-byte reads, garbage before each, an unasked chip id and acknowledgements:
// the link's assembler joins them and the session pairs each reply with its command.
TEST(Apply, PairsRepliesOutOfAHardStream) {
    Devices devices;
    EmulatorOptions hard;
    hard.chunk = 3;
    hard.garbage = true;
    hard.ack = true;
    hard.chipId = true;
    devices.Add({"127.0.40.7"}, hard);
    devices.Write("site.json", kChanges);
    const auto r = RunCtl({"apply", devices.File("site.json"), "127.0.40.7"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(devices.StateFile("127.0.40.7"), ChangedState());
    EXPECT_EQ(r.lines().first(), "127.0.40.7 ok commands=11 changed");
}

TEST(Apply, AUsersDatPushesTheLastConfirmedConfiguration) {
    Devices devices;
    devices.Add({"127.0.40.4"});
    DeviceConfig record;
    record.deviceIp = Ip(10, 0, 41, 5);
    record.netmask = Ip(255, 255, 0, 0);
    record.gateway = Ip(10, 0, 0, 1);
    const uint8_t mac[6] = {0x04, 0x12, 0x17, 0x09, 0x05, 0x30};
    std::copy(mac, mac + 6, record.mac);
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        record.localPort[i] = 7001 + i;
        record.remotePort[i] = 8001 + i;
        record.remoteIp[i] = Ip(10, 0, 41, 100);
        record.baudRate[i] = 57600;
        record.dataBits[i] = 8;
        record.parity[i] = 1;
        record.stopBits[i] = 1;
    }
    ASSERT_TRUE(SaveHistory(record, devices.File("users.dat")));

    const auto r = RunCtl({"apply", devices.File("users.dat"), "127.0.40.4"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EmulatorState want = EmulatorState::Factory();
    want.ip = record.deviceIp;
    want.mask = record.netmask;
    want.gateway = record.gateway;
    want.mac = {0x04, 0x12, 0x17, 0x09, 0x05, 0x30};
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        want.channels[i].localPort = static_cast<uint16_t>(7001 + i);
        want.channels[i].remotePort = static_cast<uint16_t>(8001 + i);
        want.channels[i].remoteIp = Ip(10, 0, 41, 100);
        want.channels[i].serial = 0x67;  // 57600 baud, 8 data bits, odd parity, 1 stop bit
    }
    EXPECT_EQ(devices.StateFile("127.0.40.4"), want);
}

TEST(Apply, AnInventoryGivesEachDeviceItsOwnValues) {
    Devices devices;
    devices.Add({"127.0.40.21", "127.0.40.22"});
    devices.Write("fleet.json", R"({
      "defaults": { "device": { "mask": "255.255.0.0" } },
      "devices": [
        { "address": "127.0.40.21", "device": { "ip": "10.0.40.21" } },
        { "address": "127.0.40.22", "device": { "ip": "10.0.40.22" },
          "channels": [{ "channel": 1, "remote_port": 30001 }] }
      ]})");
    const auto r = RunCtl({"apply", "--inventory", devices.File("fleet.json")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const EmulatorState a = devices.StateFile("127.0.40.21");
    const EmulatorState b = devices.StateFile("127.0.40.22");
    EXPECT_EQ(a.ip, Ip(10, 0, 40, 21));
    EXPECT_EQ(b.ip, Ip(10, 0, 40, 22));
    EXPECT_EQ(a.mask, Ip(255, 255, 0, 0));
    EXPECT_EQ(b.mask, Ip(255, 255, 0, 0));
    EXPECT_EQ(a.channels[0].remotePort, 20001);
    EXPECT_EQ(b.channels[0].remotePort, 30001);
}

TEST(Export, ValidatesAgainstTheSchemaAndRoundTripsWithNothingSent) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.40.5", "127.0.40.6"});
    EmulatorState& w = fleet.device(QHostAddress("127.0.40.5"))->working();
    w.channels[2].localPort = 4321;
    w.channels[2].remoteIp = Ip(172, 16, 0, 9);
    w.channels[6].serial = 0x51;  // 1200 baud, 7 data bits, odd parity, 2 stop bits
    w.mask = Ip(255, 0, 0, 0);

    const QString file = devices.File("export.json");
    const auto e = RunCtl({"export", "127.0.40.5", "-o", file});
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    EXPECT_TRUE(e.out.isEmpty());

    const int valid =
        QProcess::execute("python3", {"-c",
                                      "import json, sys, jsonschema\n"
                                      "schema = json.load(open(sys.argv[1]))\n"
                                      "jsonschema.Draft7Validator.check_schema(schema)\n"
                                      "jsonschema.validate(json.load(open(sys.argv[2])), schema)\n",
                                      QUILLET_SOURCE_DIR "/docs/quillet-config.schema.json", file});
    EXPECT_EQ(valid, 0) << "export's output does not validate against the schema";

    // Applied to the device it came from, the export changes nothing.
    const auto same = RunCtl({"apply", file, "127.0.40.5"});
    EXPECT_EQ(same.code, 0);
    EXPECT_EQ(devices.Codes("127.0.40.5"), (QList<int>{18, 65, 18, 65}));

    // Applied to a factory device, it makes that device a copy (both have the same work modes).
    const auto copy = RunCtl({"apply", file, "127.0.40.6"});
    EXPECT_EQ(copy.code, 0) << copy.out.toStdString();
    EmulatorState want = w;
    EXPECT_EQ(devices.StateFile("127.0.40.6"), want);
}

// Answers queries like a factory device and echoes port changes with the port plus one.
class WrongEchoDevice : public QObject {
  public:
    explicit WrongEchoDevice(const QString& address) {
        EXPECT_TRUE(m_server.listen(QHostAddress(address), DeviceEmulator::kDevicePort));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, buffer = QByteArray()]() mutable {
                buffer += s->readAll();
                while (buffer.size() >= 4 && buffer.size() >= uint8_t(buffer[3]) + 8) {
                    const QByteArray f = buffer.left(uint8_t(buffer[3]) + 8);
                    buffer.remove(0, f.size());
                    const uint8_t code = uint8_t(f[2]);
                    if (code == 18)
                        s->write(emulator::ConfigBlockReply(50, EmulatorState::Factory(), false));
                    if (code == 2 || code == 3)
                        s->write(emulator::PortReply(
                            code + 32, uint8_t(f[4]),
                            uint16_t(((uint8_t(f[5]) << 8) | uint8_t(f[6])) + 1)));
                }
            });
        });
    }

  private:
    QTcpServer m_server;
};

TEST(Failures, EndOnlyTheirOwnDevice) {
    Devices devices;
    EmulatorOptions failing;
    failing.failChanges = true;
    devices.Add({"127.0.40.11"}, failing);
    EmulatorOptions closing;
    closing.closeAfter = 2;
    devices.Add({"127.0.40.12"}, closing);
    EmulatorOptions silent;
    silent.silent = true;
    devices.Add({"127.0.40.13"}, silent);
    WrongEchoDevice wrongEcho("127.0.40.15");
    devices.Add({"127.0.40.16"});
    devices.Write("ports.json",
                  R"({"channels": [{"channel": 1, "local_port": 4001, "remote_port": 5001}]})");

    const auto r = RunCtl(
        {"apply", devices.File("ports.json"), "127.0.40.11-127.0.40.16", "--reply-timeout", "0.3"});
    EXPECT_EQ(r.code, 1);
    QStringList lines = r.lines();
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    const QString summary = lines.takeLast();
    EXPECT_EQ(Sorted(lines),
              (QStringList{
                  // The device echoed the port, so it may work with it.
                  "127.0.40.11 failed commands=2 step=set-local-port channel=1: the device "
                  "reported a failure (226); changes sent but not stored; run: quillet-ctl "
                  "store 127.0.40.11",
                  "127.0.40.12 failed commands=3 step=set-remote-port channel=1: the device "
                  "closed the connection; changes sent but not stored; run: quillet-ctl store "
                  "127.0.40.12",
                  "127.0.40.13 failed commands=1 step=query: no reply within 0.3 s",
                  "127.0.40.14 failed commands=0 step=connect: connection refused",
                  "127.0.40.15 failed commands=2 step=set-local-port channel=1: the reply "
                  "carries channel 1 port 4002, sent channel 1 port 4001",
                  "127.0.40.16 ok commands=5 changed",
              }));
    EXPECT_TRUE(summary.startsWith(
        "summary: apply 6 devices: 1 ok, 5 failed, 0 not started; 4 changed; 13 commands; "))
        << summary.toStdString();
    for (const QString a : {"127.0.40.11", "127.0.40.12", "127.0.40.13"}) {
        EXPECT_FALSE(devices.Codes(a).contains(17)) << a.toStdString() << " was confirmed";
        EXPECT_EQ(devices.Stored(a), EmulatorState::Factory()) << a.toStdString();
    }
    EXPECT_EQ(devices.StateFile("127.0.40.16").channels[0].remotePort, 5001);

    // The same failure as JSON: step, channel, command and reason apart. (The device kept the
    // first run's port in its working configuration before it reported the failure.)
    const auto json = RunCtl({"set", "127.0.40.11", "channel.1.local_port=4011", "--json"});
    EXPECT_EQ(json.code, 1);
    const QJsonObject d = json.devices()["127.0.40.11"];
    EXPECT_EQ(d["result"], "failed");
    EXPECT_EQ(d["changed"], true);
    EXPECT_EQ(d["failure"].toObject(),
              (QJsonObject{{"step", "set-local-port"},
                           {"channel", 1},
                           {"code", 2},
                           {"reason", "the device reported a failure (226)"}}));
    EXPECT_TRUE(d["stored"].isNull());
}

TEST(BadInput, IsRefusedBeforeAnyDeviceIsContacted) {
    Devices devices;
    devices.Add({"127.0.40.30"});
    devices.Write("good.json", R"({"device": {"mask": "255.255.255.0"}})");
    devices.Write("bad.json", "{\"channels\": [{\"channel\": 1,\n\"local_port\": 70000}]}");
    devices.Write(
        "inventory.json",
        R"({"devices": [{"address": "127.0.40.30", "device": {"mac": "51-00-00-00-00-01"}}]})");
    const QString good = devices.File("good.json");
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{"apply", devices.File("bad.json"), "127.0.40.30"},
         devices.File("bad.json") + ":2: channel.1.local_port: 70000 is outside 0..65535"},
        {{"set", "127.0.40.30", "channel.1.local_port=4001", "channel.1.work_mode=server"},
         "channel.1.work_mode: the work mode is reported by the device; nothing sets it"},
        {{"apply", "--inventory", devices.File("inventory.json")},
         "devices[0] (127.0.40.30) device.mac: '51-00-00-00-00-01': the first byte must be a "
         "multiple of 4"},
        {{"diff", devices.File("missing.json"), "127.0.40.30"}, "cannot be read"},
        {{"apply", good, "127.0.40.30", "127.0.40.28-127.0.40.31"},
         "the address 127.0.40.30 is given twice"},
        {{"apply", good, "127.0.0.0/8"}, "a block may be at most a /16"},
        {{"mac", "127.0.40.30", "--set", "00-11-22-33-44-55"}, "the first byte must not be 0"},
        {{"show", "127.0.40.30", "--dry-run"}, "--dry-run does not go with show"},
        {{"show"}, "show needs an address"},
        {{"apply", good}, "apply needs an address"},
        {{"scan", "127.0.40.30", "--jobs", "0"}, "--jobs needs a number above 0"},
        {{"show", "127.0.40.30", "--connect-timeout", "soon"}, "--connect-timeout needs"},
        {{"fetch", "127.0.40.30"}, "unknown command 'fetch'"},
        {{"show", "127.0.40.30", "--colour"}, "Unknown option 'colour'"},
    };
    for (const auto& c : cases) {
        const auto r = RunCtl(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(devices.Connections("127.0.40.30"), 0);
}

TEST(Scan, FindsExactlyTheDevicesThatAnswer) {
    Devices devices;
    devices.Add({"127.0.41.3", "127.0.41.77", "127.0.41.200"});
    EmulatorOptions silent;
    silent.silent = true;
    devices.Add({"127.0.41.150"}, silent);

    const auto r = RunCtl({"scan", "127.0.41.0/24", "--json", "--reply-timeout", "0.3"});
    EXPECT_EQ(r.code, 0);
    const auto found = r.devices();
    ASSERT_EQ(found.size(), 4u);
    for (const QString a : {"127.0.41.3", "127.0.41.77", "127.0.41.200"}) {
        const QJsonObject d = found.at(a);
        EXPECT_EQ(d["result"], "ok");
        EXPECT_EQ(d["mac"], "04-A1-B2-C3-D4-E5");
        EXPECT_EQ(d["ip"], "192.168.1.200");
        EXPECT_EQ(d["summary"], "8 channels, 4 server 4 client, 9600 8N1");
    }
    EXPECT_EQ(found.at("127.0.41.150")["result"], "failed");
    const QJsonObject s = r.summary();
    EXPECT_EQ(s["devices"], 254);
    EXPECT_EQ(s["found"], 3);
    EXPECT_EQ(s["failed"], 1);
    EXPECT_EQ(s["refused"], 250);
    EXPECT_EQ(s["timed_out"], 0);

    const auto text = RunCtl({"scan", "127.0.41.70-127.0.41.80"});
    EXPECT_EQ(text.lines(),
              (QStringList{"127.0.41.77 04-A1-B2-C3-D4-E5 192.168.1.200 8 channels, 4 server 4 "
                           "client, 9600 8N1",
                           text.lines().last()}));
    EXPECT_TRUE(text.lines().last().startsWith(
        "summary: scan 11 addresses: 1 found, 0 failed, 10 refused, 0 timed out; "));
}

TEST(Interrupt, StopsStartingDevicesAndConfirmsNothing) {
    Devices devices;
    EmulatorOptions slow;
    slow.delayMs = 20;
    DeviceFleet& fleet = devices.Add(
        {"127.0.42.1", "127.0.42.2", "127.0.42.3", "127.0.42.4", "127.0.42.5", "127.0.42.6"}, slow);
    QString stoppedAt;
    QObject::connect(&fleet, &DeviceFleet::frameReceived,
                     [&](const QHostAddress& device, const QByteArray& frame) {
                         if (uint8_t(frame[2]) == 2 && stoppedAt.isEmpty()) {
                             stoppedAt = device.toString();
                             ctl::RequestStop();
                         }
                     });
    devices.Write("two.json", R"({"channels": [{"channel": 1, "local_port": 4001},
                                              {"channel": 2, "local_port": 4002}]})");
    const auto r = RunCtl(
        {"apply", devices.File("two.json"), "127.0.42.1-127.0.42.6", "--jobs", "2", "--json"});
    EXPECT_EQ(r.code, 1);
    const QJsonObject s = r.summary();
    EXPECT_EQ(s["interrupted"], true);
    EXPECT_EQ(s["not_started"], 4);
    EXPECT_EQ(s["ok"], 0);
    EXPECT_EQ(s["failed"], 2);
    const auto results = r.devices();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [address, d] : results) EXPECT_EQ(d["failure"]["step"], "interrupted");
    // The command in flight was let finish; nothing after it went out.
    EXPECT_EQ(devices.Codes(stoppedAt), (QList<int>{18, 2}));
    EXPECT_EQ(results.at(stoppedAt)["failure"]["reason"], "interrupted before set-local-port");
    EXPECT_EQ(results.at(stoppedAt)["unstored"], true) << "its first change was answered";
    for (int i = 1; i <= 6; ++i) {
        const QString a = QStringLiteral("127.0.42.%1").arg(i);
        EXPECT_FALSE(devices.Codes(a).contains(17)) << a.toStdString();
        EXPECT_EQ(devices.Connections(a), i <= 2 ? 1 : 0) << a.toStdString();
    }
}

TEST(Output, ShowDiffMacAndHistory) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.43.1"});
    fleet.device(QHostAddress("127.0.43.1"))->working().channels[2].localPort = 4003;
    EmulatorOptions shortBlock;
    shortBlock.shortBlock = true;
    devices.Add({"127.0.43.2"}, shortBlock);
    EmulatorOptions macFail;
    macFail.macFail = true;
    devices.Add({"127.0.43.3"}, macFail);

    const auto show = RunCtl({"show", "127.0.43.1"});
    EXPECT_EQ(show.code, 0);
    EXPECT_EQ(
        show.lines().mid(0, 8),
        (QStringList{"address  127.0.43.1", "mac      04-A1-B2-C3-D4-E5", "ip       192.168.1.200",
                     "mask     255.255.255.0", "gateway  192.168.1.1",
                     "channel mode   local remote-ip       remote serial",
                     "1       server 10001 192.168.1.222   20001  9600 8N1",
                     "2       client 10002 192.168.1.222   20002  9600 8N1"}));
    EXPECT_EQ(show.lines()[8], "3       server 4003  192.168.1.222   20003  9600 8N1");
    const auto shortShow = RunCtl({"show", "127.0.43.2", "--json"});
    const QJsonObject before = shortShow.devices()["127.0.43.2"]["before"].toObject();
    EXPECT_EQ(before["channels"].toArray().size(), 3);
    EXPECT_FALSE(before["channels"][0].toObject().contains("serial"));

    devices.Write("diff.json", R"({"channels": [{"channel": 3, "local_port": 10003},
                                               {"channel": 4, "local_port": 10004}]})");
    const auto diff = RunCtl({"diff", devices.File("diff.json"), "127.0.43.1", "127.0.43.2"});
    EXPECT_EQ(diff.code, 1);
    EXPECT_EQ(Sorted(diff.lines()).mid(0, 2),
              (QStringList{"127.0.43.1 channel.3.local_port: 4003 -> 10003",
                           "127.0.43.2 channel.4.local_port: ? -> 10004"}));
    const auto same = RunCtl({"diff", devices.File("diff.json"), "127.0.43.1", "--json"});
    EXPECT_EQ(same.devices()["127.0.43.1"]["differences"].toArray()[0].toObject(),
              (QJsonObject{{"field", "channel.3.local_port"}, {"device", 4003}, {"file", 10003}}));
    EXPECT_EQ(same.summary()["differing"], 1);
    EXPECT_EQ(devices.Codes("127.0.43.1"), (QList<int>{18, 65, 18, 18}));

    SetUtcClockForTesting([] { return QDateTime(QDate(2026, 3, 5), QTime(6, 7, 9), Qt::UTC); });
    const auto mac = RunCtl({"mac", "127.0.43.1", "--from-clock"});
    SetUtcClockForTesting({});
    EXPECT_EQ(mac.code, 0);
    EXPECT_EQ(mac.out, "127.0.43.1 04-03-05-14-07-09 set\n");
    EXPECT_EQ(devices.StateFile("127.0.43.1").mac,
              (std::array<uint8_t, 6>{0x04, 0x03, 0x05, 0x14, 0x07, 0x09}));
    EXPECT_EQ(RunCtl({"mac", "127.0.43.1"}).out, "127.0.43.1 04-03-05-14-07-09\n");
    const auto refused = RunCtl({"mac", "127.0.43.3", "--set", "50-6B-02-0D-A1-F3"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out,
              "127.0.43.3 failed commands=1 step=set-mac: the device refused the MAC (reply 68 "
              "carries 0x46)\n");

    DeviceConfig record;
    record.deviceIp = Ip(10, 0, 0, 5);
    record.localPort[0] = 10001;
    ASSERT_TRUE(SaveHistory(record, devices.File("users.dat")));
    const auto history = RunCtl({"history", devices.File("users.dat")});
    EXPECT_EQ(history.code, 0);
    EXPECT_TRUE(history.out.startsWith("\n IP:10.0.0.5\n Mask:0.0.0.0\n Gate:0.0.0.0\n"));
    EXPECT_TRUE(history.out.contains("1号通道配置:\n  本地端口号10001, "));
    const auto historyJson = RunCtl({"history", devices.File("users.dat"), "--json"});
    EXPECT_EQ(historyJson.json().at(0).value("configuration")["device"]["ip"], "10.0.0.5");
    EXPECT_EQ(RunCtl({"history", devices.File("none.dat")}).code, 2);
}

TEST(Output, TheProgressLineIsDrawnOnlyWhenAsked) {
    Devices devices;
    EmulatorOptions silent;
    silent.silent = true;
    devices.Add({"127.0.43.9"}, silent);
    const QStringList args = {"show", "127.0.43.9", "--reply-timeout", "0.5"};
    EXPECT_TRUE(RunCtl(args, false).err.isEmpty());
    const auto r = RunCtl(args, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("0/1 done, 0 failed, 0.0 devices/s"));
    EXPECT_TRUE(r.err.endsWith("\r\033[K")) << "the line is cleared at the end";
    EXPECT_LE(r.err.count(QStringLiteral("done,")), 7) << "at most ten redraws a second";
}

}  // namespace
