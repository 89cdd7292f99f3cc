// quillet-ctl against emulated devices over loopback (127.0.40.x to 127.0.43.x): apply end to end
// with the devices' state files as the judge, failures per device beside devices that succeed,
// bad input that contacts nobody, scan, Ctrl+C, and the outputs.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include "ctl/Fleet.h"
#include "ctl/Output.h"
#include "ctl_fixture.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/Replies.h"
#include "link/Codecs.h"
#include "link/History.h"
#include "support/addresses.h"
#include "support/wait.h"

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

// The factory state with kChanges applied, written out by hand so that the expected value does not
// pass through the code under test. Channels count from 1 in the file and from 0 here, so channel
// 4 is channels[3]. Channel 8 is missing because its values in the file are the factory's already.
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

// Devices are worked on in parallel and their lines come out as they finish, so tests sort before
// comparing. Addresses begin with a digit and the summary with a letter, which keeps the summary
// behind the device lines.
QStringList Sorted(QStringList lines) {
    lines.sort();
    return lines;
}

TEST(Apply, BringsEachDeviceToTheFileAndASecondApplySendsOnlyTheQuery) {
    Devices devices;
    devices.Add({"127.0.40.1", "127.0.40.2"});
    devices.Write("site.json", kChanges);
    // The file's IP and MAC are the first device's; the second gets its own.
    devices.Write("fleet.json", R"({"devices": [
      { "address": "127.0.40.1" },
      { "address": "127.0.40.2", "device": { "ip": "10.0.40.2", "mac": "50-6B-02-0D-A1-F4" } }
    ]})");
    const QStringList run = {"apply", "--inventory", devices.File("fleet.json"),
                             devices.File("site.json")};

    const auto first = RunCtl(run + QStringList{"--json"});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    // Two reads come first, the configuration (18) and the MAC (65). The other nine are the plan:
    // ports (2, 3), channel 4's remote IP and serial settings (5, 4), the MAC set and read back
    // (67, 65), the device's addresses (1), a query as barrier (18) and the confirm (17). The
    // address command comes after the other changes, and the confirm is last.
    const QList<int> everything = {18, 65, 2, 3, 5, 4, 67, 65, 1, 18, 17};
    for (const QString a : {"127.0.40.1", "127.0.40.2"}) {
        EXPECT_EQ(devices.Codes(a), everything) << a.toStdString();
        // The second device takes everything from the shared file except the IP and MAC that its
        // own inventory entry overrides.
        EmulatorState want = ChangedState();
        if (a.endsWith(".2")) {
            want.ip = Ip(10, 0, 40, 2);
            want.mac[5] = 0xF4;
        }
        EXPECT_EQ(devices.StateFile(a), want) << a.toStdString();
        const QJsonObject r = first.devices()[a];
        EXPECT_EQ(r["command"], "apply");
        EXPECT_EQ(r["result"], "ok");
        EXPECT_EQ(r["changed"], true);
        EXPECT_EQ(r["dry_run"], false);
        EXPECT_TRUE(r["failure"].isNull());
        // All commands sent, reads included, against the nine that were planned from the
        // differences: 2 + 9 = 11.
        EXPECT_EQ(r["commands"].toArray().size(), 11);
        EXPECT_EQ(r["planned"].toArray().size(), 9);
        EXPECT_EQ(r["unstored"], false);
        EXPECT_EQ(r["unverified"], QJsonArray());
        // Index 2 is the first change, after the query and the MAC read.
        const QJsonObject cmd = r["commands"].toArray()[2].toObject();
        EXPECT_EQ(cmd["code"], 2);
        EXPECT_EQ(cmd["step"], "set-local-port");
        EXPECT_EQ(cmd["channel"], 1);
        // Start FA FB, code 02, payload length 03, channel 01, port 0F A1 = 4001 with the high
        // byte first, two zero bytes, end FC FD.
        EXPECT_EQ(cmd["frame"], "FA FB 02 03 01 0F A1 00 00 FC FD");
        const QJsonArray diffs = r["differences"].toArray();
        // The eight are the IP, gateway and MAC, channel 1's two ports, and channel 4's remote IP,
        // baud rate and parity. A field that equals the device's value, such as those of channel
        // 8, is not a difference.
        ASSERT_EQ(diffs.size(), 8);
        const QString ip = a.endsWith(".2") ? "10.0.40.2" : "10.0.40.1";
        const QJsonObject ipDiff{{"field", "device.ip"}, {"device", "192.168.1.200"}, {"file", ip}};
        EXPECT_EQ(diffs[0].toObject(), ipDiff);
        EXPECT_EQ(r["before"]["device"]["mac"], "04-A1-B2-C3-D4-E5");
        // The stored configuration in the file's format: what the confirm's answer holds.
        const QJsonObject stored = r["stored"].toObject();
        EXPECT_EQ(stored["device"]["ip"], ip);
        EXPECT_EQ(stored["device"]["mac"],
                  a.endsWith(".2") ? "50-6B-02-0D-A1-F4" : "50-6B-02-0D-A1-F3");
        EXPECT_EQ(stored["channels"][3]["serial"]["parity"], "even");
        EXPECT_EQ(stored["channels"][0]["local_port"], 4001);
    }
    const QJsonObject summary = first.summary();
    EXPECT_EQ(summary["command"], "apply");
    EXPECT_EQ(summary["devices"], 2);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["changed"], 2);
    // The sum over the devices: 2 x 11.
    EXPECT_EQ(summary["command_count"], 22);
    EXPECT_FALSE(summary.contains("commands")) << "one name per meaning: the list is a device's";
    EXPECT_EQ(first.devices()["127.0.40.1"]["command_count"], 11);

    // Nothing differs any more: the query (and the MAC the file names) is all that goes out.
    const auto second = RunCtl(run);
    EXPECT_EQ(second.code, 0);
    // The recorded codes accumulate over the runs against a device, so the second run shows up as
    // two more entries behind the first eleven.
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
    // The file names no MAC, so the MAC is not read and the query alone goes out.
    EXPECT_EQ(devices.Codes("127.0.40.3"), QList<int>{18});
    // The plan shows the very frames: port 0F A2 is 4002, and the codes 12 and 11 are hexadecimal
    // for 18, the barrier query, and 17, the confirm.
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
    // A dry run reports changed as false even though it has a plan; the planned list is what tells
    // that something would be sent.
    EXPECT_EQ(d["changed"], false);
    EXPECT_EQ(d["planned"].toArray().size(), 3);
    // One query from each of the two runs. `set` plans the same three frames as the file did.
    EXPECT_EQ(devices.Codes("127.0.40.3"), (QList<int>{18, 18}));
}

// Replies cut into 3-byte reads, garbage before each, an unasked chip id and acknowledgements:
// the link's assembler joins them and the session pairs each reply with its command.
TEST(Apply, PairsRepliesOutOfAHardStream) {
    Devices devices;
    EmulatorOptions hard;
    // A frame's start, code and length take four bytes, so no single read of three can hold even a
    // frame's head.
    hard.chunk = 3;
    hard.garbage = true;
    hard.ack = true;
    hard.chipId = true;
    devices.Add({"127.0.40.7"}, hard);
    devices.Write("site.json", kChanges);
    const auto r = RunCtl({"apply", devices.File("site.json"), "127.0.40.7"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(devices.StateFile("127.0.40.7"), ChangedState());
    // The same eleven commands as on a clean stream: extra frames and garbage neither count as
    // replies nor cause a command to be repeated.
    EXPECT_EQ(r.lines().first(), "127.0.40.7 ok commands=11 changed");
}

// The record's addresses are the window's input fields, here the factory address: they stay
// out unless asked for, and so the device keeps its own.
TEST(Apply, AUsersDatPushesItsChannelsAndMacAndItsAddressesOnlyWhenAsked) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.40.4"});
    // A reference to the emulator's own configuration. Writing through it before the first run
    // gives the device addresses that differ from those in the record, which makes overwriting
    // them visible.
    EmulatorState& w = fleet.device(QHostAddress("127.0.40.4"))->working();
    w.ip = Ip(10, 0, 40, 4);
    w.mask = Ip(255, 255, 0, 0);
    w.gateway = Ip(10, 0, 0, 1);
    DeviceConfig record;
    record.deviceIp = Ip(192, 168, 1, 200);
    record.netmask = Ip(255, 255, 255, 0);
    record.gateway = Ip(192, 168, 1, 1);
    const uint8_t mac[6] = {0x04, 0x12, 0x17, 0x09, 0x05, 0x30};
    std::copy(mac, mac + 6, record.mac);
    // Every channel gets values that differ from the factory's, with ports that rise by one, so a
    // value that landed on the wrong channel would show.
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        record.localPort[i] = 7001 + i;
        record.remotePort[i] = 8001 + i;
        record.remoteIp[i] = Ip(10, 0, 41, 100);
        record.baudRate[i] = 57600;
        record.dataBits[i] = 8;
        record.parity[i] = 1;
        record.stopBits[i] = 1;
    }
    record.remotePort[7] = 0;  // not recorded: channel 8 keeps its remote port
    ASSERT_TRUE(SaveHistory(record, devices.File("users.dat")));

    const auto withAddresses =
        RunCtl({"diff", devices.File("users.dat"), "127.0.40.4", "--with-addresses", "--json"});
    // diff exits with 1 when it finds differences, so this is the expected outcome and not an
    // error.
    EXPECT_EQ(withAddresses.code, 1) << withAddresses.err.toStdString();
    const QJsonArray all = withAddresses.devices()["127.0.40.4"]["differences"].toArray();
    ASSERT_GE(all.size(), 3);
    // With the option given, the three addresses lead the list in the order IP, mask, gateway.
    // "device" is the value now in the device and "file" the one in the record.
    EXPECT_EQ(
        all[0].toObject(),
        (QJsonObject{{"field", "device.ip"}, {"device", "10.0.40.4"}, {"file", "192.168.1.200"}}));
    EXPECT_EQ(all[1].toObject()["field"], "device.mask");
    EXPECT_EQ(all[2].toObject()["field"], "device.gateway");

    const auto r = RunCtl({"apply", devices.File("users.dat"), "127.0.40.4", "--json"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    const QJsonObject d = r.devices()["127.0.40.4"];
    // Without the option the MAC is the only device-wide field that may differ; the rest must
    // belong to channels.
    for (const QJsonValue diff : d["differences"].toArray())
        EXPECT_FALSE(diff["field"].toString().startsWith("device.") &&
                     diff["field"] != "device.mac")
            << diff["field"].toString().toStdString();
    for (const QJsonValue command : d["commands"].toArray())
        EXPECT_NE(command["code"], 1) << "command 1 sets the addresses";
    // w refers to the emulator's live state, so this copy is taken after the apply and the MAC and
    // channel values are then set to what is expected. The comparison of the IP with a literal at
    // the end does not depend on that copy.
    EmulatorState want = w;
    want.mac = {0x04, 0x12, 0x17, 0x09, 0x05, 0x30};
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        want.channels[i].localPort = static_cast<uint16_t>(7001 + i);
        // Channel 8 is index 7. Its remote port is 0 in the record, so the value the device had
        // stays in the expected state.
        if (i < 7) want.channels[i].remotePort = static_cast<uint16_t>(8001 + i);
        want.channels[i].remoteIp = Ip(10, 0, 41, 100);
        want.channels[i].serial = 0x67;  // 57600 baud, 8 data bits, odd parity, 1 stop bit
    }
    EXPECT_EQ(devices.StateFile("127.0.40.4"), want);
    EXPECT_EQ(devices.StateFile("127.0.40.4").ip, Ip(10, 0, 40, 4));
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
    // No configuration file is given: the inventory alone supplies the values, its defaults first
    // and then each device's own entries.
    const auto r = RunCtl({"apply", "--inventory", devices.File("fleet.json")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const EmulatorState a = devices.StateFile("127.0.40.21");
    const EmulatorState b = devices.StateFile("127.0.40.22");
    EXPECT_EQ(a.ip, Ip(10, 0, 40, 21));
    EXPECT_EQ(b.ip, Ip(10, 0, 40, 22));
    // The mask comes from the defaults and so reaches both devices, though neither entry names it.
    EXPECT_EQ(a.mask, Ip(255, 255, 0, 0));
    EXPECT_EQ(b.mask, Ip(255, 255, 0, 0));
    // 20001 is the factory's remote port for channel 1. The second device's entry must not leak
    // into the first device.
    EXPECT_EQ(a.channels[0].remotePort, 20001);
    EXPECT_EQ(b.channels[0].remotePort, 30001);
}

TEST(Export, ValidatesAgainstTheSchemaAndRoundTripsWithNothingSent) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.40.5", "127.0.40.6"});
    // The values changed here are of different kinds, a port, an address, a packed serial byte and
    // the mask, so that each must survive the way into the file and back.
    EmulatorState& w = fleet.device(QHostAddress("127.0.40.5"))->working();
    w.channels[2].localPort = 4321;
    w.channels[2].remoteIp = Ip(172, 16, 0, 9);
    w.channels[6].serial = 0x51;  // 1200 baud, 7 data bits, odd parity, 2 stop bits
    w.mask = Ip(255, 0, 0, 0);

    const QString file = devices.File("export.json");
    const auto e = RunCtl({"export", "127.0.40.5", "-o", file});
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    // With -o the configuration goes to the file and stdout stays empty.
    EXPECT_TRUE(e.out.isEmpty());

    // The script first checks that the schema itself is valid and then validates the export
    // against it. A Python exception ends it with a non-zero code, and a python3 that cannot be
    // started gives a negative one, so this test needs python3 with the jsonschema module.
    const int valid = QProcess::execute(
        "python3", {"-c",
                    "import json, sys, jsonschema\n"
                    "schema = json.load(open(sys.argv[1]))\n"
                    "jsonschema.validators.validator_for(schema).check_schema(schema)\n"
                    "jsonschema.validate(json.load(open(sys.argv[2])), schema)\n",
                    QUILLET_SOURCE_DIR "/docs/quillet-config.schema.json", file});
    EXPECT_EQ(valid, 0) << "export's output does not validate against the schema";

    // Applied to the device it came from, the export changes nothing.
    const auto same = RunCtl({"apply", file, "127.0.40.5"});
    EXPECT_EQ(same.code, 0);
    // The first pair is the export's, the second the apply's. The file names a MAC, so apply reads
    // it for comparison, and with no difference found it sends no change, barrier or confirm.
    EXPECT_EQ(devices.Codes("127.0.40.5"), (QList<int>{18, 65, 18, 65}));

    // Applied to a factory device, it makes that device a copy (both have the same work modes).
    const auto copy = RunCtl({"apply", file, "127.0.40.6"});
    EXPECT_EQ(copy.code, 0) << copy.out.toStdString();
    // w is the state of the device that was exported, IP and MAC included, so the whole states
    // must be equal.
    EmulatorState want = w;
    EXPECT_EQ(devices.StateFile("127.0.40.6"), want);
}

// export's whole file makes every device a copy of the first, its IP and MAC too: for more
// than one device only a file without them goes, such as export --template writes.
TEST(Fleet, AFileWithADevicesIpOrMacGoesToOneDeviceOnly) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.40.33", "127.0.40.34", "127.0.40.35"});
    EmulatorState& model = fleet.device(QHostAddress("127.0.40.33"))->working();
    model.ip = Ip(10, 0, 40, 33);
    model.mask = Ip(255, 255, 0, 0);
    model.gateway = Ip(10, 0, 0, 1);
    model.channels[4].localPort = 4005;
    // The third device gets an IP and MAC of its own. If the template carried either, this device
    // would lose them and the comparison at the end would fail.
    EmulatorState& other = fleet.device(QHostAddress("127.0.40.35"))->working();
    other.ip = Ip(10, 0, 40, 35);
    other.mac = {0x04, 0x00, 0x00, 0x00, 0x00, 0x35};

    const QString whole = devices.File("whole.json");
    ASSERT_EQ(RunCtl({"export", "127.0.40.33", "-o", whole}).code, 0);
    devices.Write("ip.json", R"({"device": {"ip": "10.0.40.50"}})");
    const QString ipOnly = devices.File("ip.json");
    const auto before = devices.Connections("127.0.40.34");
    // A file with both fields gets the plural wording and one with only the IP the singular. The
    // second row also shows that the rule holds for diff and that --force does not lift it.
    const struct {
        QStringList args;
        QString message;
    } refused[] = {
        {{"apply", whole, "127.0.40.34-127.0.40.35"},
         whole + ": device.ip and device.mac would be the same on all 2 devices; for a fleet "
                 "leave them out (quillet-ctl export ADDR --template -o FILE writes a file "
                 "without them, or delete them from this one) or give each device its own in an "
                 "--inventory\n"},
        {{"diff", ipOnly, "127.0.40.34", "127.0.40.35", "--force"},
         ipOnly + ": device.ip would be the same on all 2 devices; for a fleet leave it out "
                  "(quillet-ctl export ADDR --template -o FILE writes a file without them, or "
                  "delete it from this one) or give each device its own in an --inventory\n"},
    };
    for (const auto& c : refused) {
        const auto r = RunCtl(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err.toStdString(), c.message.toStdString());
        EXPECT_TRUE(r.out.isEmpty());
    }
    // The refusals come before any connection, so the counts have not moved.
    EXPECT_EQ(devices.Connections("127.0.40.34"), before);
    EXPECT_EQ(devices.Connections("127.0.40.35"), 0);

    const QString tmpl = devices.File("template.json");
    const auto e = RunCtl({"export", "127.0.40.33", "--template", "-o", tmpl});
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    QFile file(tmpl);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    // Comparing the whole object, not just the two keys, is what proves that no IP or MAC was
    // written.
    EXPECT_EQ(written["device"].toObject(),
              (QJsonObject{{"mask", "255.255.0.0"}, {"gateway", "10.0.0.1"}}));
    EXPECT_EQ(written["channels"].toArray().size(), 8);

    const auto r = RunCtl({"apply", tmpl, "127.0.40.34-127.0.40.35"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    for (const QString a : {"127.0.40.34", "127.0.40.35"}) {
        // The second device starts from the factory state and the third from its own, and both
        // keep their IP and MAC. What the template brings them is the model's mask, gateway and
        // channel 5 port.
        EmulatorState want = a.endsWith(".35") ? other : EmulatorState::Factory();
        want.mask = Ip(255, 255, 0, 0);
        want.gateway = Ip(10, 0, 0, 1);
        want.channels[4].localPort = 4005;
        EXPECT_EQ(devices.StateFile(a), want) << a.toStdString();
    }
}

TEST(Force, AcceptsWhatADeviceStoresWithAWarningEach) {
    Devices devices;
    devices.Add({"127.0.40.36"});
    // Channel 4 is given 10001, the port channel 1 has from the factory. The exact comparisons of
    // stderr below name channel 3 alone, so this repeated port draws no message.
    const QStringList set = {"set", "127.0.40.36", "channel.3.local_port=65530",
                             "channel.4.local_port=10001"};
    const auto refused = RunCtl(set);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err,
              "argument 'channel.3.local_port=65530': channel.3.local_port: 65530 is the device's "
              "management port (--force accepts it)\n");
    EXPECT_EQ(devices.Connections("127.0.40.36"), 0);

    const auto forced = RunCtl(set + QStringList{"--force"});
    EXPECT_EQ(forced.code, 0) << forced.out.toStdString();
    // The same text as the refusal, with "warning:" in front and without the hint at --force.
    EXPECT_EQ(forced.err,
              "warning: argument 'channel.3.local_port=65530': channel.3.local_port: 65530 is the "
              "device's management port\n");
    EXPECT_EQ(devices.StateFile("127.0.40.36").channels[2].localPort, 65530);

    // Under --force a file is checked as ever; the values a device cannot store stay refused.
    devices.Write("net.json",
                  "{\"device\": {\"ip\": \"10.0.40.36\",\n"
                  "\"mask\": \"255.255.255.0\", \"gateway\": \"10.0.41.1\"}}");
    devices.Write("hole.json", "{\"device\": {\n\"mask\": \"255.255.0.255\"}}");
    const auto gateway = RunCtl({"apply", devices.File("net.json"), "127.0.40.36", "--force"});
    EXPECT_EQ(gateway.code, 0);
    EXPECT_EQ(gateway.err, "warning: " + devices.File("net.json") +
                               ":2: device.gateway: 10.0.41.1 is outside the device's subnet "
                               "10.0.40.0/24\n");
    EXPECT_EQ(devices.StateFile("127.0.40.36").gateway, Ip(10, 0, 41, 1));
    // Earlier runs in this test have connected already, so the refused file is judged by this
    // count staying the same and not by zero.
    const int connections = devices.Connections("127.0.40.36");
    const auto hole = RunCtl({"apply", devices.File("hole.json"), "127.0.40.36", "--force"});
    EXPECT_EQ(hole.code, 2);
    EXPECT_EQ(hole.err, devices.File("hole.json") +
                            ":2: device.mask: 255.255.0.255 is not a mask: its ones must come "
                            "first, as in 255.255.255.0\n");
    EXPECT_EQ(devices.Connections("127.0.40.36"), connections);
}

// Answers queries like a factory device and echoes port changes with the port plus one.
class WrongEchoDevice : public QObject {
  public:
    // Listens on the emulator's port and serves any number of connections. The sockets from
    // nextPendingConnection() are children of the server, so they go when this object goes.
    explicit WrongEchoDevice(const QString& address) {
        EXPECT_TRUE(m_server.listen(QHostAddress(address), DeviceEmulator::kDevicePort));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            // The buffer is a member of the lambda, hence mutable, so each connection has its own
            // and a frame split over several reads is put together here.
            connect(s, &QTcpSocket::readyRead, s, [s, buffer = QByteArray()]() mutable {
                buffer += s->readAll();
                // A frame is its length byte plus eight: four bytes before the payload and four
                // after it. The port command has length 3 and so takes 11 bytes. The loop handles
                // several frames from one read and leaves an incomplete one for the next. The
                // casts keep a length above 127 from turning negative.
                while (buffer.size() >= 4 && buffer.size() >= uint8_t(buffer[3]) + 8) {
                    const QByteArray f = buffer.left(uint8_t(buffer[3]) + 8);
                    buffer.remove(0, f.size());
                    const uint8_t code = uint8_t(f[2]);
                    // A reply's code is the command's plus 32, so 18 is answered with 50. A
                    // command that is not 18, 2 or 3 gets no answer.
                    if (code == 18)
                        s->write(emulator::ConfigBlockReply(50, EmulatorState::Factory(), false));
                    // The payload is the channel and then the port, high byte first. For 0F A1 on
                    // channel 1 the reply carries channel 1 and 4002: the right kind of reply for
                    // the right channel, with only the value wrong.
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
    // The query and the first port change are answered; the third command, the remote port, meets
    // the closed connection.
    closing.closeAfter = 2;
    devices.Add({"127.0.40.12"}, closing);
    EmulatorOptions silent;
    silent.silent = true;
    devices.Add({"127.0.40.13"}, silent);
    WrongEchoDevice wrongEcho("127.0.40.15");
    devices.Add({"127.0.40.16"});
    devices.Write("ports.json",
                  R"({"channels": [{"channel": 1, "local_port": 4001, "remote_port": 5001}]})");

    // The short reply timeout bounds the wait for the silent device, and its value appears in that
    // device's failure text.
    const auto r = RunCtl(
        {"apply", devices.File("ports.json"), "127.0.40.11-127.0.40.16", "--reply-timeout", "0.3"});
    EXPECT_EQ(r.code, 1);
    QStringList lines = r.lines();
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    // The summary is taken off first, so that sorting and comparing concern the six device lines
    // alone.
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
    // Changed counts the devices that were sent a change, failed or not: .11, .12, .15 and .16.
    // The commands add up from the lines above: 2 + 3 + 1 + 0 + 2 + 5 = 13.
    EXPECT_TRUE(summary.startsWith(
        "summary: apply 6 devices: 1 ok, 5 failed, 0 not started; 4 changed; 13 commands; "))
        << summary.toStdString();
    for (const QString a : {"127.0.40.11", "127.0.40.12", "127.0.40.13"}) {
        // The confirm (17) is what makes a device store its working configuration. After a failure
        // it must not be sent, or a half-applied configuration would become permanent.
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
    // A failed device can still be changed: the command went out and the device may act on it.
    // "stored" is null because nothing was confirmed.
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
    // Used in two cases: given as a configuration it is refused for being an inventory, and given
    // with --inventory it is refused for its MAC, whose first byte 0x51 = 81 is not a multiple of
    // 4.
    devices.Write(
        "inventory.json",
        R"({"devices": [{"address": "127.0.40.30", "device": {"mac": "51-00-00-00-00-01"}}]})");
    devices.Write("zeros.bin", QByteArray(1 << 20, '\0'));
    // A record of the right size whose fields are all zero. Zero counts as not recorded, so even
    // with the addresses asked for there is nothing to compare.
    devices.Write("zero.dat", QByteArray(284, '\0'));
    // An IP in the defaults reaches both devices, so the clash arises only when defaults and
    // entries are put together.
    devices.Write("twice.json", R"({"defaults": {"device": {"ip": "10.0.40.9"}},
      "devices": [{"address": "127.0.40.30"}, {"address": "127.0.40.29"}]})");
    const QString good = devices.File("good.json");
    // Each message needs to be only a part of stderr. Nearly all rows name the device started
    // above, so the connection count after the loop judges them together: one contact in any row
    // makes it non-zero.
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{"apply", devices.File("zeros.bin"), "127.0.40.30"},
         devices.File("zeros.bin") +
             ": neither a JSON configuration nor a users.dat record (1048576 bytes; a record has "
             "exactly 284)"},
        {{"diff", devices.File("zero.dat"), "127.0.40.30", "--with-addresses"},
         devices.File("zero.dat") + ": nothing usable"},
        {{"apply", "--inventory", "-", "-"},
         "standard input (-) can give the configuration file or the inventory, not both"},
        {{"apply", devices.File("inventory.json"), "127.0.40.30"},
         devices.File("inventory.json") + ":1: this is an inventory; use --inventory " +
             devices.File("inventory.json")},
        {{"apply", "--inventory", devices.File("twice.json")},
         "devices[1] (127.0.40.29) device.ip: 10.0.40.9 is also the IP of devices[0] "
         "(127.0.40.30); each device needs its own"},
        {{"export", "127.0.40.30", "--force"}, "--force does not go with export"},
        {{"set", "127.0.40.30", "device.gateway=1.2.3.4", "--with-addresses"},
         "--with-addresses does not go with set"},
        {{"show", "127.0.40.30", "--template"}, "--template does not go with show"},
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
        {{"show", "127.0.40.30", "--colour"}, "unknown option '--colour'"},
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
    EXPECT_EQ(r.code, 1) << "the device that accepted and never answered failed";
    const auto found = r.devices();
    // Three devices that answered and one that accepted the connection but stayed silent.
    // Addresses that refused get no line of their own and show only in the summary's counts.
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
    // The counts split up the range: 3 found + 1 failed + 250 refused = 254.
    EXPECT_EQ(s["devices"], 254);
    EXPECT_EQ(s["found"], 3);
    EXPECT_EQ(s["failed"], 1);
    EXPECT_EQ(s["refused"], 250);
    EXPECT_EQ(s["timed_out"], 0);
    EXPECT_EQ(s["unreachable"], 0);
    EXPECT_EQ(s["other_errors"], 0);

    const auto text = RunCtl({"scan", "127.0.41.70-127.0.41.80"});
    // Refused connections alone do not make a scan fail; in the run before it was the silent
    // device that did.
    EXPECT_EQ(text.code, 0);
    // The last element is compared with itself, so this fixes the first line and the number of
    // lines. The summary's text, whose end varies, is checked by its beginning below.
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
    // The delay keeps the answer to the first change pending when the stop is requested from
    // inside the frame callback.
    slow.delayMs = 20;
    DeviceFleet& fleet = devices.Add(
        {"127.0.42.1", "127.0.42.2", "127.0.42.3", "127.0.42.4", "127.0.42.5", "127.0.42.6"}, slow);
    QString stoppedAt;
    QObject::connect(&fleet, &DeviceFleet::frameReceived,
                     [&](const QHostAddress& device, const QByteArray& frame) {
                         // Only the first device to receive a change triggers the stop. Its
                         // address is kept because it is the one device whose progress at that
                         // moment is known exactly.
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
    // With two jobs, two devices were under way and the other four had not been started.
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
        // Devices are started in the order given, so the first two have one connection each and
        // the rest none.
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
    // Five lines for the device and one of headings come first, so index 8 is channel 3. The
    // shorter port is padded, which keeps the columns aligned.
    EXPECT_EQ(show.lines()[8], "3       server 4003  192.168.1.222   20003  9600 8N1");
    const auto shortShow = RunCtl({"show", "127.0.43.2", "--json"});
    const QJsonObject before = shortShow.devices()["127.0.43.2"]["before"].toObject();
    // A device that answers with the short block reports three channels and no serial settings.
    // What it did not report is left out, not filled with defaults.
    EXPECT_EQ(before["channels"].toArray().size(), 3);
    EXPECT_FALSE(before["channels"][0].toObject().contains("serial"));

    devices.Write("diff.json", R"({"channels": [{"channel": 3, "local_port": 10003},
                                               {"channel": 4, "local_port": 10004}]})");
    const auto diff = RunCtl({"diff", devices.File("diff.json"), "127.0.43.1", "127.0.43.2"});
    EXPECT_EQ(diff.code, 1);
    // Channel 4 of the first device and channel 3 of the second already match the file and are not
    // printed. The second device never reported its channel 4, so its value is shown as "?" and
    // counts as a difference.
    EXPECT_EQ(Sorted(diff.lines()).mid(0, 2),
              (QStringList{"127.0.43.1 channel.3.local_port: 4003 -> 10003",
                           "127.0.43.2 channel.4.local_port: ? -> 10004"}));
    const auto same = RunCtl({"diff", devices.File("diff.json"), "127.0.43.1", "--json"});
    EXPECT_EQ(same.devices()["127.0.43.1"]["differences"].toArray()[0].toObject(),
              (QJsonObject{{"field", "channel.3.local_port"}, {"device", 4003}, {"file", 10003}}));
    EXPECT_EQ(same.summary()["differing"], 1);
    // The show run reads the configuration and the MAC. The two diffs send only the query, as the
    // file names no MAC.
    EXPECT_EQ(devices.Codes("127.0.43.1"), (QList<int>{18, 65, 18, 18}));

    // The MAC is 04 followed by month, day, hour, minute and second at UTC+8, their decimal digits
    // used as hexadecimal ones. 06:07:09 UTC on 5 March is 14:07:09 there, which gives
    // 04-03-05-14-07-09.
    SetUtcClockForTesting([] { return QDateTime(QDate(2026, 3, 5), QTime(6, 7, 9), Qt::UTC); });
    const auto mac = RunCtl({"mac", "127.0.43.1", "--from-clock"});
    // The replaced clock is global to the process, so it is taken out again as soon as the run is
    // over; later tests would otherwise see this fixed time.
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
    // Fields the record was not given are printed as zeros, not left out.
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
    // The device never answers, so the run lasts the full half second, long enough for the
    // progress line to be drawn.
    const QStringList args = {"show", "127.0.43.9", "--reply-timeout", "0.5"};
    EXPECT_TRUE(RunCtl(args, false).err.isEmpty());
    const auto r = RunCtl(args, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("0/1 done, 0 failed, 0.0 devices/s"));
    // A carriage return and then the terminal's erase to the end of the line: whatever is printed
    // next starts on an empty line.
    EXPECT_TRUE(r.err.endsWith("\r\033[K")) << "the line is cleared at the end";
    // Half a second at ten redraws a second makes about five; seven leaves room for the first and
    // last drawing and for uneven timers.
    EXPECT_LE(r.err.count(QStringLiteral("done,")), 7) << "at most ten redraws a second";
}

// Addresses 127.0.46.x from here on.

TEST(History, RefusesAFileThatIsNotExactlyOneRecord) {
    Devices devices;
    // One byte short and one byte long: the size must match exactly, and a longer file is not read
    // as a record with something behind it.
    devices.Write("short.dat", QByteArray(283, '\0'));
    devices.Write("long.dat", QByteArray(285, '\0'));
    devices.Write("zeros.bin", QByteArray(1 << 20, '\0'));
    devices.Write("empty.dat", QByteArray());
    // A configuration file longer than a record.
    devices.Write("site.json", "{\"channels\": [{\"channel\": 1, \"local_port\": 4001}]}" +
                                   QByteArray(300, ' '));
    const struct {
        const char* name;
        const char* size;
    } cases[] = {{"short.dat", "283"},
                 {"long.dat", "285"},
                 {"zeros.bin", "1048576"},
                 {"empty.dat", "0"},
                 {"site.json", "350"}};
    for (const auto& c : cases) {
        const QString path = devices.File(c.name);
        const auto r = RunCtl({"history", path});
        EXPECT_EQ(r.code, 2) << c.name;
        EXPECT_EQ(r.err, path + ": not a users.dat record (" + c.size +
                             " bytes, a record has exactly 284)\n")
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.name;
    }
    const auto dir = RunCtl({"history", devices.File("")});
    EXPECT_EQ(dir.code, 2);
    EXPECT_TRUE(dir.err.endsWith(": not a regular file\n")) << dir.err.toStdString();

    // The counterpart to the refusals: the same zeros at exactly 284 bytes are accepted.
    devices.Write("users.dat", QByteArray(284, '\0'));
    EXPECT_EQ(RunCtl({"history", devices.File("users.dat")}).code, 0);
}

// A terminal shows stdout and stderr on one screen: the progress line must be gone before a
// result is written, or the two run together ("...0.1 s left127.0.46.1 failed ...").
TEST(Output, TheProgressLineIsErasedBeforeEachResult) {
    Devices devices;
    EmulatorOptions silent;
    silent.silent = true;
    devices.Add({"127.0.46.1", "127.0.46.2"}, silent);
    devices.Write("one.json", R"({"channels": [{"channel": 1, "local_port": 4001}]})");
    // One job at a time makes the first address finish before the second starts. The results come
    // in a fixed order and need no sorting, and a progress line must be redrawn between them.
    const auto r =
        ctl_test::RunCtlOnTerminal({"diff", devices.File("one.json"), "127.0.46.1-127.0.46.2",
                                    "--jobs", "1", "--reply-timeout", "0.3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains("0/2 done, 0 failed")) << "the progress line was drawn";
    EXPECT_TRUE(r.out.contains("1/2 done, 1 failed")) << "and drawn again after the first result";
    // What is left visible once the control sequences have taken effect. A progress line that was
    // not erased would add a line or run into a result, so exactly two results and the summary may
    // remain.
    const QStringList screen = ctl_test::Screen(r.out);
    ASSERT_EQ(screen.size(), 3) << r.out.toStdString();
    EXPECT_EQ(screen[0], "127.0.46.1 failed commands=1 step=query: no reply within 0.3 s");
    EXPECT_EQ(screen[1], "127.0.46.2 failed commands=1 step=query: no reply within 0.3 s");
    EXPECT_TRUE(screen[2].startsWith(
        "summary: diff 2 devices: 0 ok, 2 failed, 0 not started; 0 differ; 2 commands; "))
        << screen[2].toStdString();
}

// Its range, 127.0.46.20 to 127.0.46.190, is its own: a device of another test there would be
// given a MAC too when the tests run at once.
TEST(Mac, FromClockGivesEachDeviceOfARunItsOwnMac) {
    Devices devices;
    devices.Add({"127.0.46.20", "127.0.46.21", "127.0.46.190"});
    // 23:07:59 UTC+8: 04-03-05-23-07-59, then one more in the last field per further address,
    // carried into the field before it.
    SetUtcClockForTesting([] { return QDateTime(QDate(2026, 3, 5), QTime(15, 7, 59), Qt::UTC); });
    const auto r = RunCtl({"mac", "127.0.46.20-127.0.46.190", "--from-clock", "--json"});
    SetUtcClockForTesting({});
    EXPECT_EQ(r.code, 1) << "the addresses without a device failed";
    const auto results = r.devices();
    // Both ends of the range count: 190 - 20 + 1 = 171.
    EXPECT_EQ(results.size(), 171u);
    EXPECT_EQ(results.at("127.0.46.20")["mac"], "04-03-05-23-07-59");
    // The count runs in hexadecimal, so 59 is followed by 5A and not by 60. From here on the last
    // fields are no longer a readable time, but each MAC stays distinct.
    EXPECT_EQ(results.at("127.0.46.21")["mac"], "04-03-05-23-07-5A");
    // This address is 170 places after the first: 0x59 + 170 = 259 = 0x103, so the last field
    // becomes 03 and one is carried, 07 to 08.
    EXPECT_EQ(results.at("127.0.46.190")["mac"], "04-03-05-23-08-03");
    EXPECT_EQ(devices.StateFile("127.0.46.20").mac,
              (std::array<uint8_t, 6>{0x04, 0x03, 0x05, 0x23, 0x07, 0x59}));
    EXPECT_EQ(devices.StateFile("127.0.46.21").mac,
              (std::array<uint8_t, 6>{0x04, 0x03, 0x05, 0x23, 0x07, 0x5A}));
    EXPECT_EQ(devices.StateFile("127.0.46.190").mac,
              (std::array<uint8_t, 6>{0x04, 0x03, 0x05, 0x23, 0x08, 0x03}));
    // An address without a device still uses up its number in the sequence. The MAC an address
    // gets depends on its place in the range and not on which devices answer.
    EXPECT_EQ(results.at("127.0.46.22")["failure"]["step"], "connect");
    EXPECT_EQ(r.summary()["devices"], 171);
    EXPECT_EQ(r.summary()["ok"], 3);

    // Without a change, the MACs are read from every device given.
    const auto read = RunCtl({"mac", "127.0.46.20-127.0.46.21"});
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(Sorted(read.lines()),
              (QStringList{"127.0.46.20 04-03-05-23-07-59", "127.0.46.21 04-03-05-23-07-5A"}));

    // One MAC for several devices is refused before anything connects.
    const int before = devices.Connections("127.0.46.20");
    const auto one = RunCtl({"mac", "127.0.46.20", "127.0.46.21", "--set", "50-6B-02-0D-A1-F3"});
    EXPECT_EQ(one.code, 2);
    EXPECT_TRUE(
        one.err.startsWith("quillet-ctl: --set would give 2 devices the same MAC; set one "
                           "device at a time, or use --from-clock\n"))
        << one.err.toStdString();
    EXPECT_EQ(devices.Connections("127.0.46.20"), before);
}

TEST(Inventory, LimitRunsPartOfIt) {
    Devices devices;
    // The fourth device runs but is not in the inventory, so any connection to it would mean that
    // --limit had added a device instead of choosing among those listed.
    devices.Add({"127.0.59.31", "127.0.59.32", "127.0.59.33", "127.0.59.34"});
    devices.Write("fleet.json", R"({
      "defaults": { "channels": [{ "channel": 1, "local_port": 4001 }] },
      "devices": [
        { "address": "127.0.59.31" }, { "address": "127.0.59.32" }, { "address": "127.0.59.33" }
      ]})");
    const QString fleet = devices.File("fleet.json");
    // Connections so far to .31, .32, .33 and .34, in that order. The counts accumulate over the
    // runs, so each later check adds one for every device that run touched.
    const auto connections = [&] {
        QList<int> n;
        for (int i = 31; i <= 34; ++i)
            n << devices.Connections(QStringLiteral("127.0.59.%1").arg(i));
        return n;
    };

    const auto apply =
        RunCtl({"apply", "--inventory", fleet, "--limit", "127.0.59.31", "--limit", "127.0.59.33"});
    EXPECT_EQ(apply.code, 0) << apply.err.toStdString();
    EXPECT_EQ(connections(), (QList<int>{1, 0, 1, 0}));
    EXPECT_EQ(devices.StateFile("127.0.59.33").channels[0].localPort, 4001);

    // A range or block takes the inventory's devices inside it; commas separate values.
    const auto range = RunCtl({"diff", "--inventory", fleet, "--limit", "127.0.59.30-127.0.59.32"});
    EXPECT_EQ(range.code, 1) << "127.0.59.32 still differs";
    // The first device got the port from the apply above. The second was left out then and still
    // has the factory's 10001.
    EXPECT_EQ(Sorted(range.lines()).mid(0, 2),
              (QStringList{"127.0.59.31 same", "127.0.59.32 channel.1.local_port: 10001 -> 4001"}));
    EXPECT_EQ(connections(), (QList<int>{2, 1, 1, 0}));
    const auto listed =
        RunCtl({"diff", "--inventory", fleet, "--limit", "127.0.59.33,127.0.59.0/24", "--json"});
    EXPECT_EQ(listed.summary()["devices"], 3);
    EXPECT_EQ(connections(), (QList<int>{3, 2, 2, 0}));

    // A single address must itself be in the inventory, and a range or block must hold at least
    // one of its devices. The second row starts with a valid address; one bad value refuses the
    // whole run.
    const struct {
        QStringList args;
        QString message;
    } bad[] = {
        {{"--limit", "127.0.59.34"}, "--limit: 127.0.59.34 is not a device of " + fleet},
        {{"--limit", "127.0.59.31,127.0.59.34"},
         "--limit: 127.0.59.34 is not a device of " + fleet},
        {{"--limit", "127.0.45.0/24"}, "--limit: 127.0.45.0/24 holds no device of " + fleet},
        {{"--limit", "127.0.59"}, "--limit: '127.0.59': not a dotted IPv4 address"},
    };
    for (const auto& c : bad) {
        const auto r = RunCtl(QStringList{"apply", "--inventory", fleet} + c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    // The inventory is given here as the configuration file, with an address beside it. The
    // message about --limit is the one expected.
    const auto alone =
        RunCtl({"apply", devices.File("fleet.json"), "127.0.59.31", "--limit", "127.0.59.31"});
    EXPECT_EQ(alone.code, 2);
    EXPECT_TRUE(alone.err.contains("--limit chooses devices of an inventory; it needs --inventory"))
        << alone.err.toStdString();
    EXPECT_EQ(connections(), (QList<int>{3, 2, 2, 0})) << "bad usage contacted a device";
}

TEST(Output, SummariesOfOneSayItInTheSingular) {
    Devices devices;
    devices.Add({"127.0.46.200"});
    devices.Write("one.json", R"({"channels": [{"channel": 1, "local_port": 4001}]})");
    // A diff that found a difference still counts its device as ok: ok means it was read, and the
    // differing ones are counted apart. The one command is the query.
    const auto diff = RunCtl({"diff", devices.File("one.json"), "127.0.46.200"});
    EXPECT_TRUE(diff.lines().last().startsWith(
        "summary: diff 1 device: 1 ok, 0 failed, 0 not started; 1 differs; 1 command; "))
        << diff.lines().last().toStdString();
    const auto scan = RunCtl({"scan", "127.0.46.200"});
    EXPECT_TRUE(scan.lines().last().startsWith(
        "summary: scan 1 address: 1 found, 0 failed, 0 refused, 0 timed out; "))
        << scan.lines().last().toStdString();
}

// Out of descriptors, a connection waits until one frees rather than failing its address. The
// devices are another process's (127.0.52.x), so that only the fleet runs short.
TEST(Fleet, WaitsForADescriptorRatherThanFailTheAddress) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens a pipe to check memory it reports on; with no descriptor
    // left it reports valid objects as invalid. Program.ScanFindsEveryDeviceUnderALowDescriptor-
    // Limit runs the program under a low limit in every build.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    QProcess emulator;
    emulator.start(QUILLET_DEVICE_PROGRAM, {"--listen=127.0.52.1-127.0.52.250"});
    // The emulator prints a line for each address it listens on. All 250 must be counted before
    // the fleet starts, or an address not yet open would refuse and be mistaken for a failure of
    // the fleet.
    int listening = 0;
    ASSERT_TRUE(quillet::test::WaitFor(
        [&] {
            // Takes all complete lines that have arrived, since one read can bring many; an
            // unfinished line waits for the next call.
            while (emulator.canReadLine())
                if (emulator.readLine().startsWith("quillet-device listening on")) ++listening;
            return listening == 250;
        },
        10000))
        << listening << " listening";

    // The tasks are built by hand and given to the fleet directly, so the number of jobs stays at
    // 250 whatever the command line would make of the limit.
    std::vector<ctl::DeviceTask> tasks;
    for (int i = 1; i <= 250; ++i) {
        ctl::DeviceTask task;
        task.address = QStringLiteral("127.0.52.%1").arg(i);
        task.ip = Ip(127, 0, 52, i);
        task.job = ctl::Job::Scan;
        tasks.push_back(task);
    }
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Counts what this process has open now. System is needed because sockets and pipes are not
    // plain files and would otherwise be left out.
    const auto open = QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size();
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit back afterwards.
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open) + 20;  // room for about 20 connections
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ctl::FleetOptions options;
    // As many jobs as addresses, so far more connections are wanted at once than there are
    // descriptors, and most of them have to wait for an earlier one to close.
    options.jobs = 250;
    int found = 0;
    QStringList failures;
    // Called with each device's result. Reasons are collected as text so that a failed comparison
    // prints which addresses failed and why.
    ctl::Fleet fleet(std::move(tasks), options, [&](const ctl::DeviceResult& r) {
        if (r.ok)
            ++found;
        else
            failures << r.task.address + ": " + r.failure->reason;
    });
    // Returns when the run is over. The limit is put back directly afterwards, before the checks,
    // so that nothing later in this process runs short.
    fleet.Run();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    emulator.terminate();
    emulator.waitForFinished(5000);
    EXPECT_EQ(found, 250);
    EXPECT_EQ(failures, QStringList{});
    // Waiting must end in a start for every address: none may be left over when the run returns.
    EXPECT_EQ(fleet.notStarted(), 0);
}

}  // namespace
