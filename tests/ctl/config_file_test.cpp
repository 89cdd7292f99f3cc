// Configuration files, users.dat records, inventories, FIELD=VALUE arguments and address ranges:
// what they give, and every kind of bad value named with its file, line and field.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "ctl/ConfigFile.h"
#include "ctl/Targets.h"
#include "link/Codecs.h"
#include "link/History.h"

using namespace ctl;

namespace {

// Looks a field up by its dotted name. The optional keeps "not named" apart from zero: an empty
// one equals no number, so EXPECT_EQ fails on a missing field, and EXPECT_FALSE(Get(...)) tests
// absence, not a value of 0.
std::optional<int64_t> Get(const PartialConfig& c, const char* name) {
    return c[FieldFromName(QString::fromLatin1(name))];
}

// Names 13 fields: four under device, eight for channel 3 counting its serial block, and one for
// channel 1. The ports 0 and 65535 are the two ends of the accepted range, and channel 3 stands
// before channel 1, so channels need not be sorted. Adding a field here means raising the count at
// the end of the test.
const char kWholeFile[] = R"({
  "version": 1,
  "device": { "ip": "10.0.0.7", "mask": "255.255.0.0", "gateway": "10.0.0.1",
              "mac": "50:6B:02:0D:A1:F3" },
  "channels": [
    { "channel": 3, "work_mode": "client", "local_port": 0, "remote_ip": "10.0.0.9",
      "remote_port": 65535,
      "serial": { "baud": 115200, "data_bits": 7, "parity": "even", "stop_bits": 2 } },
    { "channel": 1, "local_port": 10001 }
  ]
})";

TEST(ConfigFile, ReadsEveryFieldAndOnlyThose) {
    QString error;
    const auto c = ConfigFromJson(kWholeFile, "site.json", &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(Get(*c, "device.ip"), 0x0A000007);
    // The value is kept in 64 bits, so a mask with its top bit set stays the positive number
    // 4294901760 instead of turning negative.
    EXPECT_EQ(Get(*c, "device.mask"), 0xFFFF0000);
    EXPECT_EQ(Get(*c, "device.gateway"), 0x0A000001);
    // A MAC is one 48-bit number, first byte highest. The text here uses colons, while the other
    // tests write dashes, so both separators have to be read.
    EXPECT_EQ(Get(*c, "device.mac"), 0x506B020DA1F3);
    EXPECT_EQ(Get(*c, "channel.3.work_mode"), 1);
    // The port 0 was written in the file, so it must come back as a present 0 and not as an empty
    // optional.
    EXPECT_EQ(Get(*c, "channel.3.local_port"), 0);
    EXPECT_EQ(Get(*c, "channel.3.remote_ip"), 0x0A000009);
    EXPECT_EQ(Get(*c, "channel.3.remote_port"), 65535);
    EXPECT_EQ(Get(*c, "channel.3.serial.baud"), 115200);
    EXPECT_EQ(Get(*c, "channel.3.serial.data_bits"), 7);
    // Words are stored as small numbers: even is 2 here, odd is 1 in the assignment test and none
    // is 0 in the record test. The work mode client is 1.
    EXPECT_EQ(Get(*c, "channel.3.serial.parity"), 2);
    EXPECT_EQ(Get(*c, "channel.3.serial.stop_bits"), 2);
    EXPECT_EQ(Get(*c, "channel.1.local_port"), 10001);
    // Counting the present fields catches a reader that fills in defaults for what the file leaves
    // out, such as channel 1's remote port, which the single comparisons above would miss.
    int named = 0;
    for (int i = 0; i < kFieldCount; ++i) named += (*c)[i].has_value();
    EXPECT_EQ(named, 13);

    // What ToJson writes reads back as the same configuration.
    const QByteArray again = QJsonDocument(ToJson(*c)).toJson();
    // Both sides are optionals. If the second reading fails, the left side is empty and differs
    // from c, which is known to hold a value, and the error text is then printed. Fields absent
    // from the first file must be absent from the second as well.
    EXPECT_EQ(ConfigFromJson(again, "again.json", &error), c) << error.toStdString();
}

// One file text that has to be refused, with the exact complaint expected.
struct BadCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters, digits or underscores.
    const char* name;
    // The line breaks inside the text are deliberate: they move the bad value to the line that the
    // message must name.
    const char* text;
    // The whole error text. When a file has several problems, their lines are joined with a line
    // break.
    const char* message;
};

// The fixture holds no state; it exists to hand each BadCase to the test body through GetParam.
class BadFiles : public testing::TestWithParam<BadCase> {};

// Comparing the complete text, and not just searching in it, also proves that no further problem
// is reported and that the order is right. The reader is called without options, so nothing is
// forced.
TEST_P(BadFiles, AreRefusedNamingFileLineAndField) {
    QString error;
    EXPECT_FALSE(ConfigFromJson(GetParam().text, "bad.json", &error));
    EXPECT_EQ(error.toStdString(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadFiles,
    testing::Values(
        BadCase{"PortAbove16Bits", "{\"channels\": [\n{\"channel\": 3,\n\"local_port\": 70000}]}",
                "bad.json:3: channel.3.local_port: 70000 is outside 0..65535"},
        BadCase{"NegativePort", "{\"channels\": [{\"channel\": 1,\n\n \"remote_port\": -1}]}",
                "bad.json:3: channel.1.remote_port: -1 is outside 0..65535"},
        BadCase{"FractionalPort", "{\"channels\": [{\"channel\": 1, \"local_port\": 1.5}]}",
                "bad.json:1: channel.1.local_port: 1.5 is not a whole number"},
        BadCase{"PortAsText", "{\"channels\": [{\"channel\": 1, \"local_port\": \"80\"}]}",
                "bad.json:1: channel.1.local_port: must be a number"},
        BadCase{"BaudNotInTheList",
                "{\n\"channels\": [{\"channel\": 2,\n\"serial\": {\n\"baud\": 9601}}]}",
                "bad.json:4: channel.2.serial.baud: 9601 is not one of 1200, 2400, 4800, 9600, "
                "19200, 38400, 57600, 115200"},
        BadCase{"DataBits", "{\"channels\": [{\"channel\": 2, \"serial\": {\"data_bits\": 9}}]}",
                "bad.json:1: channel.2.serial.data_bits: 9 is neither 7 nor 8"},
        BadCase{"StopBits", "{\"channels\": [{\"channel\": 2, \"serial\": {\"stop_bits\": 0}}]}",
                "bad.json:1: channel.2.serial.stop_bits: 0 is neither 1 nor 2"},
        BadCase{"Parity", "{\"channels\": [{\"channel\": 2, \"serial\": {\"parity\": \"mark\"}}]}",
                "bad.json:1: channel.2.serial.parity: 'mark' is not one of none, odd, even"},
        BadCase{"AddressOctet", "{\n\"device\": {\n\"ip\": \"10.0.0.256\"}}",
                "bad.json:3: device.ip: '10.0.0.256' is not a dotted IPv4 address"},
        BadCase{"AddressLeadingZero", "{\"device\": {\"gateway\": \"10.0.0.01\"}}",
                "bad.json:1: device.gateway: '10.0.0.01' is not a dotted IPv4 address"},
        BadCase{"AddressThreeOctets",
                "{\"channels\": [{\"channel\": 4, \"remote_ip\": \"10.0.1\"}]}",
                "bad.json:1: channel.4.remote_ip: '10.0.1' is not a dotted IPv4 address"},
        BadCase{"AddressAsNumber", "{\"device\": {\"mask\": 4294967040}}",
                "bad.json:1: device.mask: must be a text such as \"10.0.0.7\""},
        BadCase{"MacFirstByteNotMultipleOf4", "{\"device\": {\"mac\": \"51-6B-02-0D-A1-F3\"}}",
                "bad.json:1: device.mac: '51-6B-02-0D-A1-F3': the first byte must be a multiple "
                "of 4"},
        BadCase{"MacFirstByteZero", "{\"device\": {\"mac\": \"00-6B-02-0D-A1-F3\"}}",
                "bad.json:1: device.mac: '00-6B-02-0D-A1-F3': the first byte must not be 0"},
        BadCase{"MacFieldMissing", "{\"device\": {\"mac\": \"50-6B-02-0D-A1\"}}",
                "bad.json:1: device.mac: '50-6B-02-0D-A1': a MAC is six two-digit hexadecimal "
                "fields"},
        BadCase{"MacNotHex", "{\"device\": {\"mac\": \"50-6B-02-0D-A1-G3\"}}",
                "bad.json:1: device.mac: '50-6B-02-0D-A1-G3': 'G3' is not a two-digit "
                "hexadecimal field"},
        BadCase{"WorkMode", "{\"channels\": [{\"channel\": 1, \"work_mode\": \"both\"}]}",
                "bad.json:1: channel.1.work_mode: 'both' is neither server nor client"},
        BadCase{"UnknownDeviceField", "{\"device\": {\n\"name\": \"x\"}}",
                "bad.json:2: device.name: unknown field"},
        BadCase{"UnknownChannelField", "{\"channels\": [{\"channel\": 5,\n\"speed\": 1}]}",
                "bad.json:2: channel.5.speed: unknown field"},
        BadCase{"UnknownSerialField",
                "{\"channels\": [{\"channel\": 5, \"serial\": {\n\"flow\": 1}}]}",
                "bad.json:2: channel.5.serial.flow: unknown field"},
        BadCase{"UnknownTopField", "{\n\n\"device_list\": []}",
                "bad.json:3: device_list: unknown field"},
        BadCase{"AnInventory", "{\"version\": 1,\n\"defaults\": {},\n\"devices\": []}",
                "bad.json:2: this is an inventory; use --inventory bad.json"},
        BadCase{"ChannelOutOfRange", "{\"channels\": [{},\n{\"channel\": 9}]}",
                "bad.json:1: channels[0]: the channel number (1 to 8) is missing\n"
                "bad.json:2: channels[1]: the channel number must be 1 to 8"},
        BadCase{"ChannelTwice", "{\"channels\": [{\"channel\": 2},\n{\"channel\": 2}]}",
                "bad.json:2: channels[1]: channel 2 is given twice"},
        BadCase{"Version", "{\"version\": 2}", "bad.json:1: version: only version 1 is known"},
        BadCase{"NotAnObject", "[1, 2]", "bad.json:1: the file must hold a JSON object"},
        BadCase{"Syntax", "{\n\"device\": {\n\"ip\": \"10.0.0.7\",\n}}",
                "bad.json:4: not valid JSON: object is missing after a comma"},
        // Every problem, in the order of the lines.
        BadCase{"SeveralInLineOrder",
                "{\"device\": {\"ip\": \"1.2.3\"},\n\"channels\": [{\"channel\": 1,\n"
                "\"local_port\": 65536}],\n\"colour\": 1}",
                "bad.json:1: device.ip: '1.2.3' is not a dotted IPv4 address\n"
                "bad.json:3: channel.1.local_port: 65536 is outside 0..65535\n"
                "bad.json:4: colour: unknown field"}),
    [](const auto& info) { return info.param.name; });

// Values of the right form that no network can use. `forced` is what --force makes of them: the
// warning for a value a device can store, or the same refusal.
struct NetworkCase {
    // Suffix of the generated test name, with the same limits as in BadCase.
    const char* name;
    // Read twice by the test, first without and then with --force.
    const char* text;
    // The complete error without --force. The ending "(--force accepts it)" appears just on the
    // problems that force turns into warnings.
    const char* message;
    // The beginning decides which branch the test takes: with "warning: " the file must be
    // accepted and this is the whole list of warnings, otherwise it must be refused and this is
    // the whole error.
    const char* forced;
};

class NetworkValues : public testing::TestWithParam<NetworkCase> {};

// Reads the same text twice with one options object. The steps depend on each other: the list of
// warnings has to be empty after the first reading, so that what it holds later comes from the
// forced one.
TEST_P(NetworkValues, AreRefusedAndSomeAcceptedUnderForce) {
    QString error;
    QStringList warnings;
    ReadOptions options;
    // The options hold a pointer to the local list, which therefore has to outlive both calls.
    options.warnings = &warnings;
    EXPECT_FALSE(ConfigFromJson(GetParam().text, "net.json", &error, options));
    EXPECT_EQ(error.toStdString(), GetParam().message);
    // Without force a problem goes to the error and leaves no warning, even where force would have
    // turned it into one.
    EXPECT_TRUE(warnings.isEmpty());

    options.force = true;
    // error still holds the first reading's text at this point. It is compared again just when the
    // file is refused, and in SeveralInLineOrder the two texts differ, which shows that a new
    // refusal replaces the old text and does not add to it.
    const bool accepted = ConfigFromJson(GetParam().text, "net.json", &error, options).has_value();
    const std::string forced = GetParam().forced;
    if (forced.starts_with("warning: ")) {
        EXPECT_TRUE(accepted) << error.toStdString();
        // One list entry for each problem, joined in the way the error text joins its lines.
        EXPECT_EQ(warnings.join('\n').toStdString(), forced);
    } else {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(error.toStdString(), forced);
        EXPECT_TRUE(warnings.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, NetworkValues,
    testing::Values(
        NetworkCase{"MaskWithAHole", "{\"device\": {\n\"mask\": \"255.0.255.0\"}}",
                    "net.json:2: device.mask: 255.0.255.0 is not a mask: its ones must come "
                    "first, as in 255.255.255.0",
                    "net.json:2: device.mask: 255.0.255.0 is not a mask: its ones must come "
                    "first, as in 255.255.255.0"},
        NetworkCase{"IpZero", "{\"device\": {\"ip\": \"0.0.0.0\"}}",
                    "net.json:1: device.ip: 0.0.0.0 is no device's address",
                    "net.json:1: device.ip: 0.0.0.0 is no device's address"},
        NetworkCase{"IpAllOnes", "{\"device\": {\"ip\": \"255.255.255.255\"}}",
                    "net.json:1: device.ip: 255.255.255.255 is the broadcast address of every "
                    "network (--force accepts it)",
                    "warning: net.json:1: device.ip: 255.255.255.255 is the broadcast address of "
                    "every network"},
        NetworkCase{"IpIsTheNetworkAddress",
                    "{\"device\": {\"mask\": \"255.255.255.0\",\n\"ip\": \"10.0.7.0\"}}",
                    "net.json:2: device.ip: 10.0.7.0 is the network address of 10.0.7.0/24 "
                    "(--force accepts it)",
                    "warning: net.json:2: device.ip: 10.0.7.0 is the network address of "
                    "10.0.7.0/24"},
        NetworkCase{"IpIsTheBroadcastAddress",
                    "{\"device\": {\"ip\": \"10.0.7.255\", \"mask\": \"255.255.254.0\"}}",
                    "net.json:1: device.ip: 10.0.7.255 is the broadcast address of 10.0.6.0/23 "
                    "(--force accepts it)",
                    "warning: net.json:1: device.ip: 10.0.7.255 is the broadcast address of "
                    "10.0.6.0/23"},
        NetworkCase{"GatewayOutsideTheSubnet",
                    "{\"device\": {\"ip\": \"10.0.7.9\", \"mask\": \"255.255.255.0\",\n"
                    "\"gateway\": \"10.0.8.1\"}}",
                    "net.json:2: device.gateway: 10.0.8.1 is outside the device's subnet "
                    "10.0.7.0/24 (--force accepts it)",
                    "warning: net.json:2: device.gateway: 10.0.8.1 is outside the device's subnet "
                    "10.0.7.0/24"},
        NetworkCase{"GatewayOnTheBroadcastAddress",
                    "{\"device\": {\"ip\": \"10.0.7.9\", \"mask\": \"255.255.255.0\",\n"
                    "\"gateway\": \"10.0.7.255\"}}",
                    "net.json:2: device.gateway: 10.0.7.255 is the broadcast address of "
                    "10.0.7.0/24 (--force accepts it)",
                    "warning: net.json:2: device.gateway: 10.0.7.255 is the broadcast address of "
                    "10.0.7.0/24"},
        NetworkCase{"TwoChannelsOnOneLocalPort",
                    "{\"channels\": [{\"channel\": 6, \"local_port\": 4001},\n"
                    "{\"channel\": 2,\n\"local_port\": 4001}]}",
                    "net.json:1: channel.6.local_port: 4001 is channel 2's local port too "
                    "(--force accepts it)",
                    "warning: net.json:1: channel.6.local_port: 4001 is channel 2's local port "
                    "too"},
        NetworkCase{"TheManagementPort",
                    "{\"channels\": [{\"channel\": 3,\n\"local_port\": 65530}]}",
                    "net.json:2: channel.3.local_port: 65530 is the device's management port "
                    "(--force accepts it)",
                    "warning: net.json:2: channel.3.local_port: 65530 is the device's management "
                    "port"},
        // Under --force the value a device cannot store is still refused, alone.
        NetworkCase{"SeveralInLineOrder",
                    "{\"device\": {\"ip\": \"0.0.0.0\",\n\"gateway\": \"10.0.0.1\",\n"
                    "\"mask\": \"255.255.0.0\"},\n\"channels\": [{\"channel\": 1,\n"
                    "\"local_port\": 65530}]}",
                    "net.json:1: device.ip: 0.0.0.0 is no device's address\n"
                    "net.json:5: channel.1.local_port: 65530 is the device's management port "
                    "(--force accepts it)",
                    "net.json:1: device.ip: 0.0.0.0 is no device's address"}),
    [](const auto& info) { return info.param.name; });

// The counterpart of the refusals: files that look close to a bad case but must pass without
// --force. A check that compares two fields has to stay silent when one is absent or has a special
// meaning.
TEST(ConfigFile, NetworkChecksNeedTheFieldsTheyCompare) {
    // In the last two texts the exemptions concern ports: 0 may be repeated, and remote ports may
    // equal each other or a local port, because just local ports compete for one device's
    // listeners.
    const char* accepted[] = {
        // A /31 has no network or broadcast address, a /32 is the device alone.
        R"({"device": {"ip": "10.0.7.0", "mask": "255.255.255.254", "gateway": "10.0.7.1"}})",
        R"({"device": {"ip": "10.0.7.1", "mask": "255.255.255.254", "gateway": "10.0.7.0"}})",
        R"({"device": {"ip": "10.0.7.255", "mask": "255.255.255.255"}})",
        // 0.0.0.0 is no gateway at all.
        R"({"device": {"ip": "10.0.7.9", "mask": "255.255.255.0", "gateway": "0.0.0.0"}})",
        // Without the mask (or the IP) the file says nothing about the subnet.
        R"({"device": {"ip": "10.0.7.0", "gateway": "172.16.0.1"}})",
        R"({"device": {"mask": "255.255.255.0", "gateway": "172.16.0.1"}})",
        R"({"device": {"mask": "0.0.0.0"}})",
        // Port 0 listens on nothing.
        R"({"channels": [{"channel": 1, "local_port": 0}, {"channel": 2, "local_port": 0}]})",
        R"({"channels": [{"channel": 1, "local_port": 4001, "remote_port": 4001},
                         {"channel": 2, "remote_port": 4001}]})",
    };
    // A single loop covers all the texts, so a failure prints the text along with the error to
    // show which one it was.
    for (const char* text : accepted) {
        QString error;
        EXPECT_TRUE(ConfigFromJson(text, "ok.json", &error)) << text << ": " << error.toStdString();
    }
    // MaskPrefix counts the leading ones. Both 0 and 32 are valid results, so a mask with a hole
    // needs -1 to be told apart: 0xFFFFFF01 has a one after its zeros, and 0x7FFFFFFF starts with
    // a zero.
    EXPECT_EQ(MaskPrefix(0xFFFFFF00), 24);
    EXPECT_EQ(MaskPrefix(0), 0);
    EXPECT_EQ(MaskPrefix(0xFFFFFFFF), 32);
    EXPECT_EQ(MaskPrefix(0xFFFFFF01), -1);
    EXPECT_EQ(MaskPrefix(0x7FFFFFFF), -1);
}

// Fills a record, saves it with SaveHistory and loads it from disk, so writer and reader are
// tested against each other. In a record a zero mostly means "not recorded", so the test changes
// single entries to see which fields then disappear.
TEST(ConfigFile, AUsersDatRecordGivesWhatItRecords) {
    DeviceConfig record;
    record.deviceIp = 0xC0A801C8;  // the factory address, as the window's input fields hold it
    record.netmask = 0xFFFFFF00;
    record.gateway = 0;
    // Set on channel 2 so that the test can check that it is left out: the work mode of a record
    // does not reach the configuration.
    record.workMode[1] = 1;
    // Array index i is channel i + 1, so channel 8 gets local port 4007. The local ports differ
    // from each other because the check for shared ports runs on records too.
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        record.localPort[i] = 4000 + i;
        record.remotePort[i] = 5000 + i;
        record.remoteIp[i] = 0x0A000063;
    }
    // Not recorded: channel 5's local port, channel 6's remote IP, channel 7's remote port.
    record.localPort[4] = 0;
    // Index 5 is channel 6. The three gaps lie on different channels, so each shows that one
    // missing value does not take its neighbours along.
    record.remoteIp[5] = 0;
    record.remotePort[6] = 0;
    // Channel 2's serial settings were reported; channel 3's baud rate is none of the eight.
    record.baudRate[1] = 38400;
    // All four serial values are set, and the parity is 0 on purpose: beside a usable baud rate it
    // means none and has to be kept.
    record.dataBits[1] = 7;
    record.parity[1] = 0;
    record.stopBits[1] = 2;
    // A baud rate outside the list drops the channel's whole serial group, data bits and stop bits
    // included, without an error. The same 9601 in a JSON file is refused.
    record.baudRate[2] = 9601;
    record.dataBits[2] = 8;
    record.stopBits[2] = 1;

    // The directory and the files in it are removed when this object goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath("users.dat");
    ASSERT_TRUE(SaveHistory(record, path));
    QString error;
    // Not const, because the same variable takes the second reading, with the addresses, further
    // down.
    auto c = LoadConfigFile(path, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_FALSE(Get(*c, "device.ip")) << "the addresses only with --with-addresses";
    EXPECT_FALSE(Get(*c, "device.mask"));
    EXPECT_FALSE(Get(*c, "device.gateway"));
    EXPECT_FALSE(Get(*c, "device.mac")) << "an all-zero MAC was never read";
    EXPECT_EQ(Get(*c, "channel.8.local_port"), 4007);
    EXPECT_EQ(Get(*c, "channel.8.remote_port"), 5007);
    EXPECT_EQ(Get(*c, "channel.1.remote_ip"), 0x0A000063);
    EXPECT_FALSE(Get(*c, "channel.5.local_port"));
    EXPECT_FALSE(Get(*c, "channel.6.remote_ip"));
    EXPECT_FALSE(Get(*c, "channel.7.remote_port"));
    EXPECT_EQ(Get(*c, "channel.2.serial.baud"), 38400);
    EXPECT_EQ(Get(*c, "channel.2.serial.parity"), 0) << "parity none is a value, not a zero";
    EXPECT_FALSE(Get(*c, "channel.1.serial.baud"));
    EXPECT_FALSE(Get(*c, "channel.3.serial.baud"));
    EXPECT_FALSE(Get(*c, "channel.3.serial.data_bits"));
    EXPECT_FALSE(Get(*c, "channel.2.work_mode"));
    int named = 0;
    for (int i = 0; i < kFieldCount; ++i) named += (*c)[i].has_value();
    // 25 fields: eight local ports, eight remote ports and eight remote IPs, less the three set to
    // zero, plus the four serial values of channel 2.
    EXPECT_EQ(named, 8 + 8 + 8 - 3 + 4);

    ReadOptions withAddresses;
    // The same file is read again with the option on; the record on disk has not changed, so any
    // difference comes from the option.
    withAddresses.withAddresses = true;
    c = LoadConfigFile(path, &error, withAddresses);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(Get(*c, "device.ip"), 0xC0A801C8);
    EXPECT_EQ(Get(*c, "device.mask"), 0xFFFFFF00);
    EXPECT_FALSE(Get(*c, "device.gateway")) << "0.0.0.0 was not recorded";

    // A record's 32-bit ports pass the same checks as a file's, its values the network checks.
    record.localPort[6] = 70000;
    // The record has to be saved again after each change, since the loader sees just the file.
    ASSERT_TRUE(SaveHistory(record, path));
    EXPECT_FALSE(LoadConfigFile(path, &error));
    // A record has no lines, so the message goes from the path straight to the field. Index 6 is
    // channel 7.
    EXPECT_EQ(error, path + ": channel.7.local_port: 70000 is outside 0..65535");
    // Channel 2 already holds 4000 + 1 = 4001. The value is now within range, so the reading gets
    // past the range check and reaches the network check, which blames the higher channel.
    record.localPort[6] = 4001;
    ASSERT_TRUE(SaveHistory(record, path));
    EXPECT_FALSE(LoadConfigFile(path, &error));
    EXPECT_EQ(error, path +
                         ": channel.7.local_port: 4001 is channel 2's local port too (--force "
                         "accepts it)");
}

// Recognising a record rests on its size, so the lengths 283 and 285 on either side of 284 are
// tried as well as an empty and a very large file. A file of the right size must then still hold
// something to use.
TEST(ConfigFile, AUsersDatIsExactlyOneRecordThatRecordsSomething) {
    QTemporaryDir dir;
    // Returns the full path. The QFile is closed when the lambda ends, so the bytes are on disk
    // before the loader opens it. The check is an EXPECT because the ASSERT macros work just in
    // functions that return nothing.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    QString error;
    const struct {
        const char* name;
        // The bytes alone decide the result expected: 1 << 20 zeros are 1048576 bytes and fail on
        // size, while 284 zeros have the right size and fail for being empty.
        QByteArray bytes;
        // Without the path, which differs on each run and is put in front when comparing.
        const char* message;
    } bad[] = {
        {"zeros.bin", QByteArray(1 << 20, '\0'),
         ": neither a JSON configuration nor a users.dat record (1048576 bytes; a record has "
         "exactly 284)"},
        {"short.dat", QByteArray(283, '\x01'),
         ": neither a JSON configuration nor a users.dat record (283 bytes; a record has "
         "exactly 284)"},
        {"long.dat", QByteArray(285, '\x01'),
         ": neither a JSON configuration nor a users.dat record (285 bytes; a record has "
         "exactly 284)"},
        {"empty.dat", QByteArray(),
         ": neither a JSON configuration nor a users.dat record (0 "
         "bytes; a record has exactly 284)"},
        {"zero.dat", QByteArray(284, '\0'),
         ": nothing usable: the record holds no port, remote IP, baud rate or MAC (all 0)"},
    };
    for (const auto& b : bad) {
        const QString path = write(b.name, b.bytes);
        EXPECT_FALSE(LoadConfigFile(path, &error)) << b.name;
        EXPECT_EQ(error.toStdString(), (path + b.message).toStdString());
    }

    // A record confirmed right after connecting: the window's input addresses and nothing else.
    DeviceConfig addressesOnly;
    addressesOnly.deviceIp = 0xC0A801C8;
    addressesOnly.netmask = 0xFFFFFF00;
    addressesOnly.gateway = 0xC0A80101;
    const QString path = dir.filePath("users.dat");
    // Saved and read from a real file like the others; the fields not set above count as not
    // recorded.
    ASSERT_TRUE(SaveHistory(addressesOnly, path));
    EXPECT_FALSE(LoadConfigFile(path, &error));
    // Compared with zero.dat, the message has an extra part: it points to --with-addresses because
    // this record does hold addresses that the option would make usable.
    EXPECT_EQ(error, path +
                         ": nothing usable: the record holds no port, remote IP, baud rate or MAC "
                         "(all 0); its addresses are taken only with --with-addresses");
    ReadOptions withAddresses;
    withAddresses.withAddresses = true;
    // The unchanged file is now accepted, so addresses alone are enough once they are asked for.
    const auto c = LoadConfigFile(path, &error, withAddresses);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(Get(*c, "device.gateway"), 0xC0A80101);
}

// The FIELD=VALUE form uses the field names and value words of the JSON file, but each value
// arrives as text, so numbers are parsed here and not by the JSON reader.
TEST(ConfigFile, AssignmentsOfSet) {
    QString error;
    const auto c = ConfigFromAssignments(
        {"channel.3.local_port=10003", "device.ip=10.0.0.7", "channel.1.serial.baud=115200",
         "channel.1.serial.parity=odd", "device.mac=04-00-00-00-00-01"},
        &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(Get(*c, "channel.3.local_port"), 10003);
    EXPECT_EQ(Get(*c, "device.ip"), 0x0A000007);
    EXPECT_EQ(Get(*c, "channel.1.serial.baud"), 115200);
    EXPECT_EQ(Get(*c, "channel.1.serial.parity"), 1);
    EXPECT_EQ(Get(*c, "device.mac"), 0x040000000001);

    // Every bad argument gives its own line, in the order given, and each line quotes the whole
    // argument because there is no line number to name. A work mode is fine in a file, as the
    // first test shows, but is refused here, and a number may not carry a plus sign.
    EXPECT_FALSE(ConfigFromAssignments(
        {"channel.2.work_mode=client", "channel.9.local_port=1", "channel.1.local_port=65536",
         "device.ip", "channel.1.local_port=+80"},
        &error));
    EXPECT_EQ(error.toStdString(),
              "argument 'channel.2.work_mode=client': channel.2.work_mode: the work mode is "
              "reported by the device; nothing sets it\n"
              "argument 'channel.9.local_port=1': channel.9.local_port: unknown field\n"
              "argument 'channel.1.local_port=65536': channel.1.local_port: 65536 is outside "
              "0..65535\n"
              "argument 'device.ip': device.ip: expected FIELD=VALUE\n"
              "argument 'channel.1.local_port=+80': channel.1.local_port: '+80' is not a whole "
              "number");
}

TEST(ConfigFile, AssignmentsPassTheNetworkChecks) {
    QString error;
    EXPECT_FALSE(ConfigFromAssignments(
        {"device.ip=10.0.7.255", "device.mask=255.255.255.0", "channel.4.local_port=65530"},
        &error));
    EXPECT_EQ(error.toStdString(),
              "argument 'device.ip=10.0.7.255': device.ip: 10.0.7.255 is the broadcast address "
              "of 10.0.7.0/24 (--force accepts it)\n"
              "argument 'channel.4.local_port=65530': channel.4.local_port: 65530 is the device's "
              "management port (--force accepts it)");

    QStringList warnings;
    ReadOptions force;
    force.force = true;
    force.warnings = &warnings;
    // The gateway comes first, before the address and mask it is compared with, so the check can
    // work only after all the arguments have been read.
    EXPECT_TRUE(ConfigFromAssignments(
        {"device.gateway=10.0.9.1", "device.ip=10.0.7.5", "device.mask=255.255.255.0"}, &error,
        force));
    EXPECT_EQ(warnings, QStringList{"warning: argument 'device.gateway=10.0.9.1': device.gateway: "
                                    "10.0.9.1 is outside the device's subnet 10.0.7.0/24"});
    EXPECT_FALSE(ConfigFromAssignments({"device.mask=255.255.0.255"}, &error, force));
    EXPECT_EQ(error.toStdString(),
              "argument 'device.mask=255.255.0.255': device.mask: 255.255.0.255 is not a mask: "
              "its ones must come first, as in 255.255.255.0");
}

// The first device takes the gateway and remote port from the defaults, the second replaces both,
// and neither gives a mask, so one text shows inheriting and overriding side by side.
const char kInventory[] = R"({
  "defaults": { "device": { "mask": "255.255.0.0", "gateway": "10.0.0.1" },
                "channels": [{ "channel": 1, "remote_port": 30000 }] },
  "devices": [
    { "address": "127.0.40.21", "device": { "ip": "10.0.0.21" } },
    { "address": "127.0.40.22", "device": { "ip": "10.0.0.22", "gateway": "10.0.0.254" },
      "channels": [{ "channel": 1, "remote_port": 30001 }] }
  ]
})";

// Three layers are merged field by field, a later one replacing an earlier one: the base passed
// in, then the defaults, then the device's own entry.
TEST(Inventory, MergesFileThenDefaultsThenTheDevice) {
    QString error;
    PartialConfig base;
    base[FieldFromName("device.mask")] = 0xFF000000;
    // Named nowhere in the inventory, so it has to come through both later layers unchanged.
    base[FieldFromName("channel.2.local_port")] = 2002;
    const auto devices = InventoryFromJson(kInventory, "fleet.json", base, &error);
    ASSERT_TRUE(devices) << error.toStdString();
    // Stops the test on a wrong count, because the lines below index the list. The references a
    // and b point into it and are valid as long as devices is.
    ASSERT_EQ(devices->size(), 2u);
    const PartialConfig& a = (*devices)[0].config;
    const PartialConfig& b = (*devices)[1].config;
    EXPECT_EQ((*devices)[0].address, "127.0.40.21");
    EXPECT_EQ((*devices)[1].ip, 0x7F002816u);
    EXPECT_EQ(Get(a, "device.ip"), 0x0A000015);
    EXPECT_EQ(Get(a, "device.mask"), 0xFFFF0000) << "the defaults replace the file";
    EXPECT_EQ(Get(a, "device.gateway"), 0x0A000001);
    EXPECT_EQ(Get(a, "channel.1.remote_port"), 30000);
    EXPECT_EQ(Get(a, "channel.2.local_port"), 2002);
    EXPECT_EQ(Get(b, "device.gateway"), 0x0A0000FE) << "the device replaces the defaults";
    EXPECT_EQ(Get(b, "channel.1.remote_port"), 30001);
}

// Problems from the defaults and from several devices are gathered into one error in line order.
// Each is prefixed with where it came from: "defaults", or the device's position from 0 with its
// address in brackets. The last entry has no address, so its position alone has to identify it.
TEST(Inventory, BadEntriesNameTheDevice) {
    QString error;
    EXPECT_FALSE(InventoryFromJson(
        "{\"defaults\": {\"device\": {\"ip\": \"x\"}},\n"
        "\"devices\": [{\"address\": \"10.0.0.1\"},\n"
        "{\"address\": \"10.0.0.2\", \"channels\": [{\"channel\": 1,\n\"local_port\": 99999}]},\n"
        "{\"device\": {}}]}",
        "fleet.json", {}, &error));
    EXPECT_EQ(error.toStdString(),
              "fleet.json:1: defaults device.ip: 'x' is not a dotted IPv4 address\n"
              "fleet.json:4: devices[1] (10.0.0.2) channel.1.local_port: 99999 is outside "
              "0..65535\n"
              "fleet.json:5: devices[2].address: is missing");
    // A list without devices is refused and not treated as an inventory with nothing to do.
    EXPECT_FALSE(InventoryFromJson("{\"devices\": []}", "empty.json", {}, &error));
    EXPECT_EQ(error, "empty.json:1: devices: must be an array of at least one device");
}

TEST(Inventory, EachMergedConfigurationPassesTheNetworkChecks) {
    // The mask comes from the defaults, the IP from the device: the line is the device's.
    const char text[] =
        "{\"defaults\": {\"device\": {\"mask\": \"255.255.255.0\",\n"
        "\"gateway\": \"10.0.7.1\"}},\n"
        "\"devices\": [{\"address\": \"127.0.40.21\", \"device\": {\"ip\": "
        "\"10.0.7.21\"}},\n"
        "{\"address\": \"127.0.40.22\", \"device\": {\"ip\": \"10.0.8.22\"}},\n"
        "{\"address\": \"127.0.40.23\", \"device\": {\n\"ip\": \"10.0.7.0\"}}]}";
    QString error;
    EXPECT_FALSE(InventoryFromJson(text, "fleet.json", {}, &error));
    EXPECT_EQ(error.toStdString(),
              "fleet.json:2: devices[1] (127.0.40.22) device.gateway: 10.0.7.1 is outside the "
              "device's subnet 10.0.8.0/24 (--force accepts it)\n"
              "fleet.json:6: devices[2] (127.0.40.23) device.ip: 10.0.7.0 is the network address "
              "of 10.0.7.0/24 (--force accepts it)");

    QStringList warnings;
    ReadOptions force;
    force.force = true;
    force.warnings = &warnings;
    EXPECT_TRUE(InventoryFromJson(text, "fleet.json", {}, &error, force)) << error.toStdString();
    // One warning for each of the two problems refused above; the wording is left to the other
    // tests.
    EXPECT_EQ(warnings.size(), 2);
}

// Compares the merged configurations with each other, so a clash is found even when no device
// entry contains the value. devices[1] sets its own IP and MAC and stays out of it; devices[2]
// inherits both and clashes twice.
TEST(Inventory, TwoDevicesWithOneIpOrMacAreRefused) {
    // devices[2]'s IP comes from the file on the command line, as devices[0]'s does.
    PartialConfig base;
    base[FieldFromName("device.ip")] = 0x0A000715;
    const char text[] =
        "{\"defaults\": {\"device\": {\"mac\": \"04-00-00-00-00-01\"}},\n"
        "\"devices\": [{\"address\": \"127.0.40.21\"},\n"
        "{\"address\": \"127.0.40.22\", \"device\": {\"ip\": \"10.0.7.22\",\n"
        "\"mac\": \"04-00-00-00-00-02\"}},\n"
        "{\"address\": \"127.0.40.23\"}]}";
    QString error;
    EXPECT_FALSE(InventoryFromJson(text, "fleet.json", base, &error));
    EXPECT_EQ(error.toStdString(),
              "fleet.json:1: devices[2] (127.0.40.23) device.mac: 04-00-00-00-00-01 is also the "
              "MAC of devices[0] (127.0.40.21); each device needs its own\n"
              "fleet.json:5: devices[2] (127.0.40.23) device.ip: 10.0.7.21 is also the IP of "
              "devices[0] (127.0.40.21); each device needs its own");
}

// ParseTargets turns one text into a list of addresses, in the same numeric form as the
// configuration fields. A single address, a range and a block each have their own rules for what
// is included.
TEST(Targets, AddressesRangesAndBlocks) {
    QString error;
    auto one = ParseTargets("127.0.40.9", &error);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<uint32_t>{0x7F002809});

    auto range = ParseTargets("127.0.40.250-127.0.41.2", &error);
    ASSERT_TRUE(range);
    // Both ends are included and the range runs across an octet: 250 to 255 are six addresses, 0
    // to 2 three more. Unlike a block, a range keeps the addresses that end in 255 and 0.
    EXPECT_EQ(range->size(), 9u);
    EXPECT_EQ(range->front(), 0x7F0028FAu);
    EXPECT_EQ(range->back(), 0x7F002902u);

    // The address may lie anywhere in the block: 77 is masked off, and the list starts at
    // 127.0.40.1.
    auto block = ParseTargets("127.0.40.77/24", &error);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 254u) << "without the network and broadcast addresses";
    EXPECT_EQ(FormatDottedQuad(block->front()), "127.0.40.1");
    EXPECT_EQ(FormatDottedQuad(block->back()), "127.0.40.254");
    // The largest block allowed: 65536 addresses less the two at its ends. The /31 and /32 below
    // lose none, in line with the network checks on a device's IP.
    EXPECT_EQ(ParseTargets("127.0.0.0/16", &error)->size(), 65534u);
    EXPECT_EQ(ParseTargets("127.0.40.8/31", &error)->size(), 2u);
    EXPECT_EQ(ParseTargets("127.0.40.8/32", &error)->size(), 1u);

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"127.0.0.0/15", "'127.0.0.0/15': a block may be at most a /16"},
        {"127.0.40.0/33", "'127.0.40.0/33': not an address block such as 10.0.0.0/24"},
        {"127.0.40.9-127.0.40.1", "'127.0.40.9-127.0.40.1': the range ends before it starts"},
        {"127.0.0.0-127.1.0.0", "'127.0.0.0-127.1.0.0': a range may hold at most 65536 addresses"},
        {"127.0.40", "'127.0.40': not a dotted IPv4 address"},
        {"device.local", "'device.local': not a dotted IPv4 address"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(ParseTargets(b.text, &error)) << b.text;
        EXPECT_EQ(error.toStdString(), b.error);
    }
}

}  // namespace
