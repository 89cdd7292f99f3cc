// The JSON text layer of configuration files and inventories: keys given twice, the bound on the
// problems told, a byte-order mark, numbers that fit no field, and the prefix length of a block.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ctl/ConfigFile.h"
#include "ctl/Targets.h"

using namespace ctl;

namespace {

struct ReaderCase {
    const char* name;
    const char* text;
    const char* message;  // empty when the text is accepted
};

class DuplicateKeys : public testing::TestWithParam<ReaderCase> {};

TEST_P(DuplicateKeys, AreRefusedAtTheSecond) {
    QString error;
    const auto config = ConfigFromJson(GetParam().text, "dup.json", &error);
    if (*GetParam().message == '\0') {
        EXPECT_TRUE(config) << error.toStdString();
    } else {
        EXPECT_FALSE(config);
        EXPECT_EQ(error.toStdString(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DuplicateKeys,
    testing::Values(
        ReaderCase{"DeviceTwice",
                   "{\"device\": {\"ip\": \"10.0.0.7\"},\n\"device\": {\"mask\": \"255.0.0.0\"}}",
                   "dup.json:2: device: given twice (first on line 1)"},
        ReaderCase{"ChannelsTwice",
                   "{\"channels\": [{\"channel\": 1}],\n\n\"channels\": [{\"channel\": 2}]}",
                   "dup.json:3: channels: given twice (first on line 1)"},
        ReaderCase{"PortTwice",
                   "{\"channels\": [{\"channel\": 1,\n\"local_port\": 70000,\n\"local_port\": 1}]}",
                   "dup.json:3: channels[0].local_port: given twice (first on line 2)"},
        ReaderCase{"SerialMemberTwice",
                   "{\"channels\": [{\"channel\": 1}, {\"channel\": 2, \"serial\": {\n"
                   "\"baud\": 9600,\n\"parity\": \"odd\", \"baud\": 1200}}]}",
                   "dup.json:3: channels[1].serial.baud: given twice (first on line 2)"},
        // The same key however it is written.
        ReaderCase{"Escaped", "{\"version\": 1,\n\"vers\\u0069on\": 1}",
                   "dup.json:2: version: given twice (first on line 1)"},
        ReaderCase{"UnknownKeyWithADot", "{\"a.b\": 1,\n\"a.b\": 2}",
                   "dup.json:2: a.b: given twice (first on line 1)"},
        ReaderCase{"Several",
                   "{\"device\": {\"ip\": \"10.0.0.7\",\n\"ip\": \"10.0.0.8\",\n\"ip\": "
                   "\"10.0.0.9\"}}",
                   "dup.json:2: device.ip: given twice (first on line 1)\n"
                   "dup.json:3: device.ip: given twice (first on line 1)"},
        ReaderCase{
            "SameKeyInOtherObjects",
            "{\"device\": {\"ip\": \"10.0.0.7\"}, \"channels\": [{\"channel\": 1, "
            "\"serial\": {\"baud\": 9600}}, {\"channel\": 2, \"serial\": {\"baud\": 9600}}]}",
            ""}),
    [](const auto& info) { return info.param.name; });

TEST(DuplicateKeys, InAnInventory) {
    QString error;
    EXPECT_FALSE(
        InventoryFromJson("{\"devices\": [{\"address\": \"10.0.0.1\"},\n"
                          "{\"address\": \"10.0.0.2\", \"device\": {\"ip\": \"10.0.0.7\",\n"
                          "\"ip\": \"10.0.0.8\"}}],\n"
                          "\"defaults\": {}, \"defaults\": {}}",
                          "fleet.json", {}, &error));
    EXPECT_EQ(error.toStdString(),
              "fleet.json:3: devices[1].device.ip: given twice (first on line 2)\n"
              "fleet.json:4: defaults: given twice (first on line 4)");
}

// Past a few members an object's keys are looked up in a hash: the same answer.
TEST(DuplicateKeys, InALargeObject) {
    QByteArray text = "{\"channels\": [{\"channel\": 1,\n\"serial\": {\"baud\": 9600}}],\n";
    for (int i = 0; i < 30; ++i) text += QByteArray("\"k") + QByteArray::number(i) + "\": 1,\n";
    text += "\"k3\": 2, \"channels\": []}";
    QString error;
    EXPECT_FALSE(ConfigFromJson(text, "large.json", &error));
    EXPECT_EQ(error.toStdString(),
              "large.json:33: k3: given twice (first on line 6)\n"
              "large.json:33: channels: given twice (first on line 1)");
}

// Unknown keys z29 .. z00 on lines 2 to 31: QJsonObject hands them over in the order of the keys,
// the message lists them in the order of the lines.
QByteArray UnknownKeys(int count) {
    QByteArray text = "{\n";
    for (int i = count - 1; i >= 0; --i)
        text += QByteArray("\"z") + QByteArray::number(i) + "\": 1,\n";
    return text + "\"version\": 1}";
}

TEST(ProblemBound, TheFirstTwentyLinesAndACount) {
    QString error;
    EXPECT_FALSE(ConfigFromJson(UnknownKeys(30), "many.json", &error));
    QStringList expected;
    for (int line = 2; line <= 21; ++line)
        expected << QStringLiteral("many.json:%1: z%2: unknown field").arg(line).arg(31 - line);
    expected << "... and 10 more problems";
    EXPECT_EQ(error, expected.join(u'\n'));

    EXPECT_FALSE(ConfigFromJson(UnknownKeys(21), "many.json", &error));
    EXPECT_TRUE(error.startsWith("many.json:2: z20: unknown field\n")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("\nmany.json:21: z1: unknown field\n... and 1 more problem"))
        << error.toStdString();

    EXPECT_FALSE(ConfigFromJson(UnknownKeys(20), "many.json", &error));
    EXPECT_EQ(error.count(u'\n'), 19);
    EXPECT_TRUE(error.endsWith("many.json:21: z0: unknown field")) << error.toStdString();
}

TEST(ProblemBound, KeysGivenTwice) {
    QByteArray text = "{\"device\": {\"ip\": \"10.0.0.7\"";
    for (int i = 0; i < 25; ++i) text += ",\n\"ip\": \"10.0.0.7\"";
    QString error;
    EXPECT_FALSE(ConfigFromJson(text + "}}", "dup.json", &error));
    QStringList expected;
    for (int line = 2; line <= 21; ++line)
        expected
            << QStringLiteral("dup.json:%1: device.ip: given twice (first on line 1)").arg(line);
    expected << "... and 5 more problems";
    EXPECT_EQ(error, expected.join(u'\n'));
}

TEST(ProblemBound, AnInventory) {
    QByteArray text = "{\"devices\": [\n";
    for (int i = 0; i < 24; ++i) text += "{\"address\": \"10.0.0.1\", \"colour\": 1},\n";
    QString error;
    EXPECT_FALSE(InventoryFromJson(text + "{\"address\": \"x\"}]}", "fleet.json", {}, &error));
    EXPECT_TRUE(error.startsWith("fleet.json:2: devices[0] (10.0.0.1) colour: unknown field\n"))
        << error.toStdString();
    EXPECT_TRUE(
        error.endsWith("\nfleet.json:21: devices[19] (10.0.0.1) colour: unknown field\n"
                       "... and 5 more problems"))
        << error.toStdString();
}

TEST(ProblemBound, OneLineEachWithoutControlCharacters) {
    QString error;
    EXPECT_FALSE(ConfigFromJson("{\"a\\nb\": 1,\n\"device\": {\"ip\": \"1\\u001b[2J\\t\\r\"}}",
                                "ctl.json", &error));
    EXPECT_EQ(error.toStdString(),
              "ctl.json:1: a\\nb: unknown field\n"
              "ctl.json:2: device.ip: '1\\u001b[2J\\t\\u000d' is not a dotted IPv4 address");
}

TEST(ByteOrderMark, IsSkipped) {
    QString error;
    EXPECT_FALSE(
        ConfigFromJson("\xEF\xBB\xBF{\n\"device\": {\"ip\": \"10.0.0\"}}", "bom.json", &error));
    EXPECT_EQ(error, "bom.json:2: device.ip: '10.0.0' is not a dotted IPv4 address");
    EXPECT_FALSE(
        InventoryFromJson("\xEF\xBB\xBF{\"devices\": [\n{\"address\": \"10.0.0.1\", "
                          "\"mode\": 1}]}",
                          "fleet.json", {}, &error));
    EXPECT_EQ(error, "fleet.json:2: devices[0] (10.0.0.1) mode: unknown field");

    QTemporaryDir dir;
    QFile file(dir.filePath("bom.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF  {\"device\": {\"ip\": \"10.0.0.7\"}}\n");
    file.close();
    const auto config = LoadConfigFile(file.fileName(), &error);
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_EQ((*config)[FieldFromName("device.ip")], 0x0A000007);
}

class LargeNumbers : public testing::TestWithParam<ReaderCase> {};

TEST_P(LargeNumbers, AreOutOfTheFieldsRange) {
    QString error;
    EXPECT_FALSE(ConfigFromJson(GetParam().text, "big.json", &error));
    EXPECT_EQ(error.toStdString(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LargeNumbers,
    testing::Values(
        ReaderCase{"Beyond2To53",
                   "{\"channels\": [{\"channel\": 1, \"local_port\": 9007199254740993}]}",
                   "big.json:1: channel.1.local_port: 9007199254740993 is outside 0..65535"},
        ReaderCase{"NegativeBeyond2To53",
                   "{\"channels\": [{\"channel\": 1, \"remote_port\": -9007199254740993}]}",
                   "big.json:1: channel.1.remote_port: -9007199254740993 is outside 0..65535"},
        ReaderCase{"BeyondInt64",
                   "{\"channels\": [{\"channel\": 1, \"local_port\": 99999999999999999999}]}",
                   "big.json:1: channel.1.local_port: 1e+20 is outside 0..65535"},
        ReaderCase{"Exponent",
                   "{\"channels\": [{\"channel\": 1, \"serial\": {\"baud\": 1.2e300}}]}",
                   "big.json:1: channel.1.serial.baud: 1.2e+300 is not one of 1200, 2400, 4800, "
                   "9600, 19200, 38400, 57600, 115200"},
        ReaderCase{"BaudPlus2To32",
                   "{\"channels\": [{\"channel\": 1, \"serial\": {\"baud\": 4294968496}}]}",
                   "big.json:1: channel.1.serial.baud: 4294968496 is not one of 1200, 2400, "
                   "4800, 9600, 19200, 38400, 57600, 115200"},
        ReaderCase{"DataBitsPlus2To64",
                   "{\"channels\": [{\"channel\": 1, \"serial\": {\"data_bits\": "
                   "18446744073709551623}}]}",
                   "big.json:1: channel.1.serial.data_bits: 1.84467e+19 is neither 7 nor 8"},
        ReaderCase{"StillAFraction", "{\"channels\": [{\"channel\": 1, \"local_port\": 80.5}]}",
                   "big.json:1: channel.1.local_port: 80.5 is not a whole number"}),
    [](const auto& info) { return info.param.name; });

TEST(LargeNumbers, InAssignments) {
    QString error;
    EXPECT_FALSE(ConfigFromAssignments(
        {"channel.1.local_port=9007199254740993", "channel.1.remote_port=99999999999999999999",
         "channel.1.serial.baud=-99999999999999999999", "channel.2.local_port=\t80",
         "channel.2.remote_port=80 ", "channel.3.local_port=0x50", "channel.3.remote_port=-"},
        &error));
    EXPECT_EQ(error.toStdString(),
              "argument 'channel.1.local_port=9007199254740993': channel.1.local_port: "
              "9007199254740993 is outside 0..65535\n"
              "argument 'channel.1.remote_port=99999999999999999999': channel.1.remote_port: "
              "99999999999999999999 is outside 0..65535\n"
              "argument 'channel.1.serial.baud=-99999999999999999999': channel.1.serial.baud: "
              "-99999999999999999999 is not one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
              "115200\n"
              "argument 'channel.2.local_port=\t80': channel.2.local_port: '\t80' is not a whole "
              "number\n"
              "argument 'channel.2.remote_port=80 ': channel.2.remote_port: '80 ' is not a whole "
              "number\n"
              "argument 'channel.3.local_port=0x50': channel.3.local_port: '0x50' is not a whole "
              "number\n"
              "argument 'channel.3.remote_port=-': channel.3.remote_port: '-' is not a whole "
              "number");
}

TEST(Targets, PrefixLengthIsPlainDigits) {
    QString error;
    for (const char* good : {"127.0.0.0/16", "127.0.40.0/24", "127.0.40.9/32"})
        EXPECT_TRUE(ParseTargets(good, &error)) << good << ": " << error.toStdString();
    for (const char* bad :
         {"127.0.40.0/ 24", "127.0.40.0/+24", "127.0.40.0/024", "127.0.40.0/24 ", "127.0.40.0/-24",
          "127.0.40.0/", "127.0.40.0/2 4", "127.0.40.0/0x18", "127.0.40.0/00", "127.0.40.0/100"}) {
        EXPECT_FALSE(ParseTargets(bad, &error)) << bad;
        EXPECT_EQ(error, QStringLiteral("'%1': not an address block such as 10.0.0.0/24").arg(bad));
    }
    for (const char* wide : {"127.0.0.0/0", "127.0.0.0/8", "127.0.0.0/15"}) {
        EXPECT_FALSE(ParseTargets(wide, &error)) << wide;
        EXPECT_EQ(error, QStringLiteral("'%1': a block may be at most a /16").arg(wide));
    }
}

}  // namespace
