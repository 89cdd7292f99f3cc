// The comparison of a configuration file with a device and the commands it calls for: which
// fields differ, which frames go out (bytes written out by hand from the protocol), in which
// order, and when a file cannot be applied at all.

#include "ctl/Plan.h"

#include <gtest/gtest.h>

#include <utility>

using namespace ctl;

namespace {

// The factory configuration of the emulated device, as a query reports it.
PartialConfig FactoryDevice(int channels = 8) {
    // Addresses are packed with the first octet in the highest byte: C0 A8 01 C8 is 192.168.1.200.
    // Channel n has index n - 1, so channel 3 has local port 10003 and remote port 20003, and the
    // work modes alternate from 0 (server) on channel 1 to 1 (client) on channel 2. The expected
    // frames and differences below depend on these values.
    DeviceConfig c;
    c.deviceIp = 0xC0A801C8;  // 192.168.1.200
    c.netmask = 0xFFFFFF00;
    c.gateway = 0xC0A80101;
    const uint8_t mac[6] = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    std::copy(mac, mac + 6, c.mac);
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        c.workMode[i] = i % 2;
        c.localPort[i] = 10001 + i;
        c.remotePort[i] = 20001 + i;
        c.remoteIp[i] = 0xC0A801DE;  // 192.168.1.222
        c.baudRate[i] = 9600;
        c.dataBits[i] = 8;
        c.parity[i] = 0;
        c.stopBits[i] = 1;
    }
    return FromDeviceConfig(c, channels, true);
}

// Sets only the fields it is given. The rest stay absent, which is different from zero: an absent
// field is not compared with the device, though a command may need the device's value for it.
PartialConfig File(std::initializer_list<std::pair<const char*, int64_t>> fields) {
    PartialConfig f;
    for (const auto& [name, value] : fields) {
        const int field = FieldFromName(QString::fromLatin1(name));
        EXPECT_GE(field, 0) << name;
        f[field] = value;
    }
    return f;
}

QStringList Frames(const Plan& plan) {
    QStringList out;
    for (const Command& c : plan.commands) out << FrameText(c.frame());
    return out;
}

// The query that goes before the confirm, and the confirm.
const char kBarrier[] = "FA FB 12 01 5C 00 00 FC FD";
// Shows the layout the frames here share: FA FB, the command code (0x11 is 17), the count of data
// bytes, the data, two zero bytes and FC FD. A frame is therefore its data length plus 8 bytes
// long, here 9.
const char kConfirm[] = "FA FB 11 01 5C 00 00 FC FD";

// One row of the table: the fields a file names and the exact frames, in sending order, that they
// must lead to. `name` becomes part of the test's name, so it has to be unique and made of letters
// and digits.
struct PlanCase {
    const char* name;
    PartialConfig file;
    QStringList frames;
};

class PlanTable : public testing::TestWithParam<PlanCase> {};

// Every row is planned against the same full factory device. Comparing the whole list also proves
// that no extra frame goes out, and that a file without differences gets no confirm either.
TEST_P(PlanTable, SendsTheFramesOfTheDifferingFieldsThenConfirms) {
    const Plan plan = MakePlan(GetParam().file, FactoryDevice());
    EXPECT_FALSE(plan.failure);
    EXPECT_EQ(Frames(plan), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PlanTable,
    testing::Values(
        PlanCase{"NothingDiffers",
                 File({{"channel.1.local_port", 10001}, {"device.mask", 0xFFFFFF00}}),
                 {}},
        PlanCase{"LocalPort",
                 File({{"channel.3.local_port", 10013}}),
                 {"FA FB 02 03 03 27 1D 00 00 FC FD", kBarrier, kConfirm}},
        PlanCase{"RemotePort",
                 File({{"channel.1.remote_port", 30001}}),
                 {"FA FB 03 03 01 75 31 00 00 FC FD", kBarrier, kConfirm}},
        PlanCase{"RemoteIp",
                 File({{"channel.3.remote_ip", 0x0A010203}}),
                 {"FA FB 05 05 03 0A 01 02 03 00 00 FC FD", kBarrier, kConfirm}},
        // Only the baud rate named: the command keeps the device's 8 data bits, no parity, 1 stop.
        PlanCase{"BaudAloneKeepsTheOtherSerialValues",
                 File({{"channel.2.serial.baud", 115200}}),
                 {"FA FB 04 02 02 28 00 00 FC FD", kBarrier, kConfirm}},
        PlanCase{"SerialSettings115200Even",
                 File({{"channel.2.serial.baud", 115200}, {"channel.2.serial.parity", 2}}),
                 {"FA FB 04 02 02 A8 00 00 FC FD", kBarrier, kConfirm}},
        PlanCase{"SerialSettings1200SevenOddTwo",
                 File({{"channel.8.serial.baud", 1200},
                       {"channel.8.serial.data_bits", 7},
                       {"channel.8.serial.parity", 1},
                       {"channel.8.serial.stop_bits", 2}}),
                 {"FA FB 04 02 08 51 00 00 FC FD", kBarrier, kConfirm}},
        // One command carries address, mask and gateway: the device's values fill the gaps.
        PlanCase{
            "IpAloneCarriesTheDeviceMaskAndGateway",
            File({{"device.ip", 0x0A000007}}),
            {"FA FB 01 0C 0A 00 00 07 FF FF FF 00 C0 A8 01 01 00 00 FC FD", kBarrier, kConfirm}},
        PlanCase{
            "GatewayAloneCarriesTheDeviceAddressAndMask",
            File({{"device.gateway", 0xC0A801FE}}),
            {"FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 FE 00 00 FC FD", kBarrier, kConfirm}},
        PlanCase{"MacIsReadBack",
                 File({{"device.mac", 0x506B020DA1F3}}),
                 {"FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD", "FA FB 41 01 06 00 00 FC FD",
                  kBarrier, kConfirm}},
        // Channels in turn, each local, remote port, remote IP, serial; then the MAC; the
        // device's own address last.
        PlanCase{
            "Order",
            File({{"device.ip", 0x0A000007},
                  {"device.mac", 0x506B020DA1F3},
                  {"channel.2.serial.baud", 115200},
                  {"channel.2.remote_ip", 0x0A010203},
                  {"channel.2.local_port", 10012},
                  {"channel.1.remote_port", 30001}}),
            {"FA FB 03 03 01 75 31 00 00 FC FD", "FA FB 02 03 02 27 1C 00 00 FC FD",
             "FA FB 05 05 02 0A 01 02 03 00 00 FC FD", "FA FB 04 02 02 28 00 00 FC FD",
             "FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD", "FA FB 41 01 06 00 00 FC FD",
             "FA FB 01 0C 0A 00 00 07 FF FF FF 00 C0 A8 01 01 00 00 FC FD", kBarrier, kConfirm}}),
    [](const auto& info) { return info.param.name; });

TEST(Plan, StoreAlwaysConfirmsEvenWhenNothingDiffers) {
    const PartialConfig same = File({{"channel.1.local_port", 10001}});
    EXPECT_EQ(Frames(MakePlan(same, FactoryDevice(), {true})), QStringList{kConfirm});
    EXPECT_EQ(Frames(MakePlan(File({{"channel.1.local_port", 4001}}), FactoryDevice(), {true})),
              (QStringList{"FA FB 02 03 01 0F A1 00 00 FC FD", kBarrier, kConfirm}));
}

TEST(Plan, DifferencesNameEachFieldWithBothValues) {
    const PartialConfig file = File({{"channel.3.local_port", 10013},
                                     {"channel.3.remote_port", 20003},
                                     {"device.ip", 0x0A000007}});
    const Plan plan = MakePlan(file, FactoryDevice());
    ASSERT_EQ(plan.differences.size(), 2u);
    EXPECT_EQ(FieldName(plan.differences[0].field), "device.ip");
    EXPECT_EQ(plan.differences[0].device, 0xC0A801C8);
    EXPECT_EQ(plan.differences[0].file, 0x0A000007);
    EXPECT_EQ(FieldName(plan.differences[1].field), "channel.3.local_port");
    EXPECT_EQ(plan.differences[1].device, 10003);
    EXPECT_EQ(plan.differences[1].file, 10013);
    EXPECT_EQ(plan.commands[0].step(), "set-local-port");
    EXPECT_EQ(plan.commands[0].channel, 3);
    EXPECT_EQ(plan.commands[0].replyCode(), 34);
}

// One field that cannot be set blocks the whole file: the local port of channel 1 differs too, yet
// no command is planned, so a device is not left half changed.
TEST(Plan, AWorkModeThatDiffersCannotBeApplied) {
    const Plan plan =
        MakePlan(File({{"channel.2.work_mode", 0}, {"channel.1.local_port", 1}}), FactoryDevice());
    // An assertion that ends the test, because the lines after it dereference the failure.
    ASSERT_TRUE(plan.failure);
    EXPECT_EQ(plan.failure->step, "check");
    EXPECT_EQ(plan.failure->channel, 2);
    EXPECT_EQ(plan.failure->reason,
              "channel.2.work_mode is client on the device and server in the file; nothing sets "
              "the work mode");
    EXPECT_TRUE(plan.commands.empty());
    // The same work mode is no difference at all.
    EXPECT_TRUE(MakePlan(File({{"channel.2.work_mode", 1}}), FactoryDevice()).commands.empty());
}

// The short block reports channels 1 to 3 without serial settings: what it does not report
// cannot be verified, and is sent only when asked.
TEST(Plan, AShortBlockDeviceGetsWhatItDidNotReportOnlyUnverified) {
    const PartialConfig device = FactoryDevice(3);
    const PartialConfig ports =
        File({{"channel.5.local_port", 10005}, {"channel.1.local_port", 1}});
    const Plan refused = MakePlan(ports, device);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->step, "check");
    EXPECT_EQ(refused.failure->reason,
              "the device does not report channel.5.local_port, so nothing can verify them; "
              "--unverified sends them anyway, and every run again");
    EXPECT_TRUE(refused.commands.empty());

    const Plan sent = MakePlan(ports, device, {false, true});
    EXPECT_FALSE(sent.failure);
    EXPECT_EQ(Frames(sent), (QStringList{"FA FB 02 03 01 00 01 00 00 FC FD",
                                         "FA FB 02 03 05 27 15 00 00 FC FD", kBarrier, kConfirm}));
    EXPECT_EQ(sent.unverified, std::vector<int>{FieldFromName("channel.5.local_port")});
    ASSERT_EQ(sent.differences.size(), 2u);
    EXPECT_FALSE(sent.differences[1].device);

    // One serial value alone cannot make the command: the others are not known.
    const Plan baudOnly = MakePlan(File({{"channel.1.serial.baud", 9600}}), device, {false, true});
    ASSERT_TRUE(baudOnly.failure);
    EXPECT_EQ(baudOnly.failure->step, "check");
    EXPECT_TRUE(baudOnly.commands.empty());

    const PartialConfig allFour = File({{"channel.1.serial.baud", 9600},
                                        {"channel.1.serial.data_bits", 8},
                                        {"channel.1.serial.parity", 0},
                                        {"channel.1.serial.stop_bits", 1}});
    EXPECT_TRUE(MakePlan(allFour, device)
                    .failure->reason.startsWith("the device does not report channel.1.serial, "));
    EXPECT_EQ(Frames(MakePlan(allFour, device, {false, true})),
              (QStringList{"FA FB 04 02 01 24 00 00 FC FD", kBarrier, kConfirm}));
}

TEST(Plan, FieldListsGroupChannels) {
    const auto fields = [](std::initializer_list<const char*> names) {
        std::vector<int> out;
        for (const char* n : names) out.push_back(FieldFromName(QString::fromLatin1(n)));
        return out;
    };
    std::vector<int> shortBlock = fields({"device.ip"});
    for (int c = 1; c <= 8; ++c)
        for (int f = 0; f < kChannelFieldCount; ++f)
            if (c > 3 || f >= 4) shortBlock.push_back(FieldIndex(FieldKind::WorkMode, c) + f);
    EXPECT_EQ(FieldListText(shortBlock), "device.ip, channel.1-3.serial, channel.4-8");
    EXPECT_EQ(FieldListText(fields({"channel.2.local_port", "channel.5.local_port"})),
              "channel.2,5.local_port");
    EXPECT_EQ(FieldListText(fields({"channel.1.local_port", "channel.1.serial.baud",
                                    "channel.2.local_port", "channel.2.serial.baud",
                                    "channel.3.local_port", "channel.7.local_port"})),
              "channel.1-2.local_port, channel.1-2.serial.baud, channel.3,7.local_port");
    EXPECT_EQ(FieldListText({}), "");
}

// A field reads, sets and clears as an optional; a cleared field leaves nothing behind that
// tells the configuration from one where it was never set.
TEST(Plan, ConfigurationFieldsSetAndClear) {
    PartialConfig config;
    EXPECT_TRUE(config.empty());
    const int mac = FieldIndex(FieldKind::Mac);
    const int stop8 = FieldIndex(FieldKind::StopBits, 8);  // the last field
    config[mac] = int64_t{0x506B020DA1F3};
    config[stop8] = 0;
    EXPECT_EQ(std::as_const(config)[mac], std::optional<int64_t>(0x506B020DA1F3));
    EXPECT_TRUE(config[stop8].has_value()) << "0 is a value";
    EXPECT_EQ(*config[stop8], 0);
    EXPECT_FALSE(config[FieldIndex(FieldKind::Ip)]);
    EXPECT_EQ(config.at(FieldKind::Ip), std::nullopt);

    PartialConfig later;
    later[stop8] = 2;
    later[FieldIndex(FieldKind::Ip)] = int64_t{0xC0A801C8};
    config.MergeFrom(later);
    EXPECT_EQ(config.at(FieldKind::StopBits, 8), std::optional<int64_t>(2));
    EXPECT_EQ(config.at(FieldKind::Ip), std::optional<int64_t>(0xC0A801C8));
    EXPECT_EQ(config.at(FieldKind::Mac), std::optional<int64_t>(0x506B020DA1F3));

    config[mac].reset();
    config[FieldIndex(FieldKind::Ip)] = std::nullopt;
    config[FieldIndex(FieldKind::Gateway)] = config[FieldIndex(FieldKind::Mask)];  // both unset
    PartialConfig stopBitsOnly;
    stopBitsOnly[stop8] = 2;
    EXPECT_EQ(config, stopBitsOnly) << "the cleared fields compare as never set";
    config[stop8].reset();
    EXPECT_TRUE(config.empty());
    EXPECT_EQ(config, PartialConfig());
}

// The queue sends a plan's commands from the plan's list, in order, and takes commands of its
// own after or instead of them.
TEST(Plan, QueueSendsFromTheListItRefersTo) {
    const std::vector<Command> planned = {QueryConfigCommand(Step::Barrier), ConfirmCommand()};
    CommandQueue queue;
    EXPECT_TRUE(queue.empty());
    queue.Refer(planned);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(&queue.front(), &planned[0]) << "not a copy";
    queue.pop_front();
    queue.push_back(QueryMacCommand());
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.front().step(), "confirm");
    queue.pop_front();
    EXPECT_EQ(queue.front().step(), "query-mac");
    queue.pop_front();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(planned.size(), 2u);
    queue = {ConfirmCommand()};
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(FrameText(queue.front().frame()), "FA FB 11 01 5C 00 00 FC FD");
}

}  // namespace
