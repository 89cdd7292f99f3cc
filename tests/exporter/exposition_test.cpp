// The exposition of a probe's result and the exporter's small decisions, without a network.

#include "exporter/Exposition.h"

#include <gtest/gtest.h>

#include "ctl/Session.h"
#include "exporter/Allow.h"
#include "exporter/Exporter.h"
#include "support/addresses.h"

namespace {

using ctl::FieldIndex;
using ctl::FieldKind;
using quillet::test::Ip;

// A device that reported a three-channel block: channels 1 to 3, no serial settings but
// channel 1's, which this test sets as if the full block had carried them.
ctl::DeviceResult Answered() {
    ctl::DeviceResult r;
    r.ok = true;
    r.blockChannels = 2;
    ctl::PartialConfig c;
    c[FieldIndex(FieldKind::Ip)] = Ip(10, 0, 0, 21);
    c[FieldIndex(FieldKind::Mask)] = Ip(255, 255, 255, 0);
    c[FieldIndex(FieldKind::Gateway)] = Ip(10, 0, 0, 1);
    // The MAC is held as one 48-bit number with its first byte highest, so 0x04A1B2C3D4E5 is
    // expected back as 04-A1-B2-C3-D4-E5.
    c[FieldIndex(FieldKind::Mac)] = 0x04A1B2C3D4E5;
    // Work mode 1 must come out as mode="client" and the 0 given to channel 2 as mode="server";
    // the two channels differ so that both names are covered.
    c[FieldIndex(FieldKind::WorkMode, 1)] = 1;
    c[FieldIndex(FieldKind::LocalPort, 1)] = 4001;
    c[FieldIndex(FieldKind::RemoteIp, 1)] = Ip(10, 0, 0, 9);
    c[FieldIndex(FieldKind::RemotePort, 1)] = 30001;
    c[FieldIndex(FieldKind::Baud, 1)] = 115200;
    c[FieldIndex(FieldKind::DataBits, 1)] = 7;
    // Parity is a code, not text: 2 must appear as parity="even".
    c[FieldIndex(FieldKind::Parity, 1)] = 2;
    c[FieldIndex(FieldKind::StopBits, 1)] = 2;
    // Channel 2 gets no serial fields. Its four serial labels must then be empty strings, and it
    // must have no quillet_channel_baud sample at all rather than one with a made-up 0.
    c[FieldIndex(FieldKind::WorkMode, 2)] = 0;
    c[FieldIndex(FieldKind::LocalPort, 2)] = 4002;
    c[FieldIndex(FieldKind::RemoteIp, 2)] = Ip(10, 0, 0, 9);
    c[FieldIndex(FieldKind::RemotePort, 2)] = 30002;
    r.before = c;
    return r;
}

// Compares the whole text, so the order of the families, the order of the labels and the HELP
// wording are all fixed here; a change to one of them in the exporter must be repeated in this
// string. The null third argument means there is no inventory to compare with, and no drift family
// may appear.
TEST(Exposition, AnsweredDeviceGivesItsAddressesAndChannels) {
    EXPECT_EQ(exporter::TextExposition(exporter::ProbeFamilies(Answered(), 0.25, nullptr)),
              "# HELP quillet_up 1 when the device answered the configuration and MAC queries, "
              "else 0.\n"
              "# TYPE quillet_up gauge\n"
              "quillet_up 1\n"
              "# HELP quillet_probe_duration_seconds How long the probe took, connection "
              "included.\n"
              "# TYPE quillet_probe_duration_seconds gauge\n"
              "quillet_probe_duration_seconds 0.25\n"
              "# HELP quillet_device_info The device's addresses as it reports them; always 1.\n"
              "# TYPE quillet_device_info gauge\n"
              "quillet_device_info{ip=\"10.0.0.21\",mask=\"255.255.255.0\",gateway=\"10.0.0.1\","
              "mac=\"04-A1-B2-C3-D4-E5\"} 1\n"
              "# HELP quillet_channel_info A channel's settings as the device reports them; "
              "always 1. A label the device did not report (the three-channel block carries no "
              "serial settings) is empty.\n"
              "# TYPE quillet_channel_info gauge\n"
              "quillet_channel_info{channel=\"1\",mode=\"client\",local_port=\"4001\","
              "remote_ip=\"10.0.0.9\",remote_port=\"30001\",baud=\"115200\",data_bits=\"7\","
              "parity=\"even\",stop_bits=\"2\"} 1\n"
              "quillet_channel_info{channel=\"2\",mode=\"server\",local_port=\"4002\","
              "remote_ip=\"10.0.0.9\",remote_port=\"30002\",baud=\"\",data_bits=\"\","
              "parity=\"\",stop_bits=\"\"} 1\n"
              "# HELP quillet_channel_baud A channel's baud rate.\n"
              "# TYPE quillet_channel_baud gauge\n"
              "quillet_channel_baud{channel=\"1\"} 115200\n");
}

TEST(Exposition, SilentDeviceGivesOnlyUpAndDuration) {
    // The configuration stays filled in and only ok is cleared, which shows that ok alone decides:
    // addresses and channels held in a failed result must not be exposed. The duration is still
    // given, since a failed probe takes time too.
    ctl::DeviceResult r = Answered();
    r.ok = false;
    EXPECT_EQ(exporter::TextExposition(exporter::ProbeFamilies(r, 4.5, nullptr)),
              "# HELP quillet_up 1 when the device answered the configuration and MAC queries, "
              "else 0.\n"
              "# TYPE quillet_up gauge\n"
              "quillet_up 0\n"
              "# HELP quillet_probe_duration_seconds How long the probe took, connection "
              "included.\n"
              "# TYPE quillet_probe_duration_seconds gauge\n"
              "quillet_probe_duration_seconds 4.5\n");
}

// One field differs, one agrees, one the device did not report (drift: it cannot be shown to
// agree).
TEST(Exposition, DriftNamesEachFieldOfTheInventory) {
    // Against Answered(), the mask agrees (0), local port 4001 is not 4011 (1), and channel 2 has
    // no baud rate to compare with 9600 (1), so the count of differing fields is 2. Fields left
    // unset here, such as the device's IP, get no sample even though the device reported them.
    ctl::PartialConfig expected;
    expected[FieldIndex(FieldKind::Mask)] = Ip(255, 255, 255, 0);
    expected[FieldIndex(FieldKind::LocalPort, 1)] = 4011;
    expected[FieldIndex(FieldKind::Baud, 2)] = 9600;
    const std::string text =
        exporter::TextExposition(exporter::ProbeFamilies(Answered(), 0.25, &expected));
    // The space at the end of the search text keeps it from matching quillet_config_drift_fields.
    // Comparing everything from there on also checks that the drift families come last. If the
    // family is absent, find gives npos and substr throws, which fails the test.
    const std::string tail = text.substr(text.find("# HELP quillet_config_drift "));
    EXPECT_EQ(tail,
              "# HELP quillet_config_drift 1 when the device's value of a field the inventory "
              "names differs from the inventory's (or the device does not report it), else 0.\n"
              "# TYPE quillet_config_drift gauge\n"
              "quillet_config_drift{field=\"device.mask\"} 0\n"
              "quillet_config_drift{field=\"channel.1.local_port\"} 1\n"
              "quillet_config_drift{field=\"channel.2.serial.baud\"} 1\n"
              "# HELP quillet_config_drift_fields How many fields the inventory names differ on "
              "the device.\n"
              "# TYPE quillet_config_drift_fields gauge\n"
              "quillet_config_drift_fields 2\n");
}

TEST(Exposition, LabelValuesAndHelpAreEscaped) {
    // The help holds one backslash and one real newline. Both must be escaped, because a raw
    // newline would end the HELP line early and leave the rest as a malformed line.
    prometheus::MetricFamily f{
        "quillet_test", "a \\ and a\nnewline", prometheus::MetricType::Gauge, {}};
    prometheus::ClientMetric m;
    // The value is say "hi", then one backslash and one newline. Label values are quoted, so here
    // the double quote needs escaping as well as the two characters escaped in the help.
    m.label = {{"v", "say \"hi\"\\\n"}};
    m.gauge.value = 1;
    f.metric.push_back(m);
    EXPECT_EQ(exporter::TextExposition({f}),
              "# HELP quillet_test a \\\\ and a\\nnewline\n"
              "# TYPE quillet_test gauge\n"
              "quillet_test{v=\"say \\\"hi\\\"\\\\\\n\"} 1\n");
}

TEST(Allow, BlocksAndAddresses) {
    QString why;
    const auto blocks = exporter::ParseBlocks({"10.0.0.0/24,192.168.7.9", "172.16.0.0/12"}, &why);
    ASSERT_TRUE(blocks) << why.toStdString();
    struct Case {
        uint32_t ip;
        bool allowed;
    } cases[] = {{Ip(10, 0, 0, 0), true},     {Ip(10, 0, 0, 255), true},
                 {Ip(10, 0, 1, 0), false},    {Ip(192, 168, 7, 9), true},
                 {Ip(192, 168, 7, 8), false}, {Ip(172, 31, 255, 255), true},
                 {Ip(172, 32, 0, 0), false},  {Ip(127, 0, 0, 1), false}};
    for (const Case& c : cases) EXPECT_EQ(exporter::Allowed(*blocks, c.ip), c.allowed) << c.ip;
    // An empty list of blocks means no restriction, not that nobody is allowed.
    EXPECT_TRUE(exporter::Allowed({}, Ip(8, 8, 8, 8)));
    // A prefix length of 0 is valid and leaves no bits to compare, so an unrelated address must
    // match.
    const auto all = exporter::ParseBlocks({"0.0.0.0/0"}, &why);
    ASSERT_TRUE(all);
    EXPECT_TRUE(exporter::Allowed(*all, Ip(203, 0, 113, 5)));
}

TEST(Allow, RefusesWhatIsNoBlock) {
    // In turn: a prefix over 32, a missing prefix, three octets, an address with bits set below
    // its prefix (the 5 lies in the low 8 bits that /24 leaves free), a word, a signed prefix, a
    // prefix with a trailing letter, and empty text.
    for (const char* text : {"10.0.0.0/33", "10.0.0.0/", "10.0.0/24", "10.0.0.5/24", "any",
                             "10.0.0.0/+8", "10.0.0.0/08x", ""}) {
        // Declared inside the loop so that a message left by an earlier text cannot pass for this
        // one's.
        QString why;
        EXPECT_FALSE(exporter::ParseBlocks({text}, &why)) << text;
        EXPECT_FALSE(why.isEmpty()) << text;
    }
}

TEST(ProbeBudget, TheScrapeTimeOutLessTheMargin) {
    // The margin is 500 ms: "4" gives 4000 - 500 = 3500 and "4.2" gives 3700. "10" would give 9500
    // but is capped at the exporter's own 5000. For "0.6" the full margin would leave only 100 ms,
    // and 300 is expected instead. A header that is empty, not a number, zero or negative falls
    // back to the exporter's own time-out.
    struct Case {
        const char* header;
        int timeoutMs;
        int budgetMs;
    } cases[] = {
        {"", 5000, 5000},    {"10", 5000, 5000},  {"4", 5000, 3500},  {"4.2", 5000, 3700},
        {"0.6", 5000, 300},  {"abc", 5000, 5000}, {"-3", 5000, 5000}, {"0", 5000, 5000},
        {"nan", 5000, 5000}, {" 2 ", 1000, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exporter::ProbeBudgetMs(c.header, c.timeoutMs), c.budgetMs) << c.header;
}

}  // namespace
