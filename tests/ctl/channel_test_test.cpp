// quillet-ctl test against emulated devices, whose serial side is a loopback plug (or a
// pseudo-terminal the test plays): every result a channel can have, a fleet of mixed devices,
// Ctrl+C, usage. Devices on 127.0.54.x, the listeners client channels dial on 127.0.55.x, data
// ports 42000 and up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include "ctl/Fleet.h"
#include "ctl_fixture.h"
#include "emulator/DeviceEmulator.h"
#include "support/wait.h"

using ctl_test::Devices;
using ctl_test::RunCtl;

namespace {

// Channels by number from the JSON objects of one device.
std::map<int, QJsonObject> Channels(const ctl_test::CtlResult& r, const QString& device) {
    // Objects of another type, such as the summary, are passed over. If a channel were reported
    // twice, the later object would replace the earlier one, so the size of the map counts
    // distinct channels and not lines. Looking up a missing channel with at() throws and fails the
    // test.
    std::map<int, QJsonObject> out;
    for (const QJsonObject& o : r.json())
        if (o.value("type") == "channel" && o.value("device") == device)
            out[o.value("channel").toInt()] = o;
    return out;
}

// The device's state file, so that it starts with these channels (the fields left out keep
// their factory values).
void State(const Devices& devices, const QString& address, const QStringList& channels) {
    // Has to be called before the device is added, since the emulator takes its channels from this
    // file as it starts.
    devices.Write(address + ".state",
                  ("# quillet-device state\n" + channels.join('\n') + '\n').toUtf8());
}

// Every other channel off: a server on local port 0, a client of 192.168.1.222 as from the
// factory.
QStringList Off(std::initializer_list<int> channels) {
    // Only the channels that are servers from the factory need such a line. In these tests they
    // are the odd ones; the even ones are clients of an address that is not this host and are
    // skipped as they are.
    QStringList lines;
    for (int ch : channels) lines << QStringLiteral("channel %1 mode=server local-port=0").arg(ch);
    return lines;
}

// One device whose eight channels are set up so that a single run yields ok, garbled, refused and
// three different reasons for skipping.
TEST(ChannelTest, EachResultOfOneDevice) {
    Devices devices;
    // Channel 4 is left out and keeps its factory values, a client of 192.168.1.222. Channels 5
    // and 7 dial the same address and port on purpose, so only the first of them can be tested.
    State(devices, "127.0.54.1",
          {"channel 1 mode=server local-port=42001 serial=0x28",  // 115200 8N1
           "channel 2 mode=server local-port=42002 serial=0x28",  // its line at 9600: garbled
           "channel 3 mode=server local-port=42003 serial=0x28",  // nobody listens
           "channel 5 mode=client remote-ip=127.0.55.1 remote-port=42005 serial=0x38",  // 8N2
           "channel 6 mode=server local-port=0",
           "channel 7 mode=client remote-ip=127.0.55.1 remote-port=42005",
           "channel 8 mode=server local-port=42008 serial=0x98"});  // 115200 7E2
    // The device cannot listen for channel 3 while this holds its port; afterwards nothing does.
    auto blocker = std::make_unique<QTcpServer>();
    // The port has to be taken before the device is added below. Otherwise channel 3 would get to
    // listen and be reported as ok.
    ASSERT_TRUE(blocker->listen(QHostAddress("127.0.54.1"), 42003));
    EmulatorOptions options;
    // Sets the rate of the line behind channel 2, not of the channel, which stays at 0x28 in the
    // state file. The two then disagree, and the echo comes back garbled.
    options.serialLines.insert(2, 0x24);  // 9600 8N1
    devices.Add({"127.0.54.1"}, options);
    // Gives the device time to try its ports while channel 3's is still held; only then is the
    // port released, with nothing listening on it.
    quillet::test::Settle(50);
    blocker.reset();

    const auto r = RunCtl({"test", "127.0.54.1", "--json"});
    // The garbled and the refused channel make the run fail. Skipped channels alone do not.
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const auto ch = Channels(r, "127.0.54.1");
    ASSERT_EQ(ch.size(), 8u) << r.out.toStdString();
    // The line rate is the baud rate divided by the bits a byte takes on the line, start bit
    // included. 8N1 takes 1+8+1 = 10 bits, so 115200 gives 11520 and 9600 gives 960. 8N2 takes
    // 1+8+2 = 11 and 7E2 takes 1+7+1+2 = 11, so both give 10473, rounded from 10472.7.
    const struct {
        int channel;
        const char* mode;
        const char* endpoint;
        const char* result;
        int bytesBack;
        QJsonValue lineRate;
        QJsonValue serial;
    } want[] = {
        {1, "server", "127.0.54.1:42001", "ok", 1024, 11520, "115200 8N1"},
        {2, "server", "127.0.54.1:42002", "garbled", 1024, 11520, "115200 8N1"},
        {3, "server", "127.0.54.1:42003", "refused", 0, 11520, "115200 8N1"},
        {4, "client", "192.168.1.222:20004", "skipped", 0, 960, "9600 8N1"},
        {5, "client", "127.0.55.1:42005", "ok", 1024, 10473, "115200 8N2"},
        {6, "server", "127.0.54.1:0", "skipped", 0, 960, "9600 8N1"},
        {7, "client", "127.0.55.1:42005", "skipped", 0, 960, "9600 8N1"},
        {8, "server", "127.0.54.1:42008", "ok", 1024, 10473, "115200 7E2"},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.channel);
        const QJsonObject& o = ch.at(w.channel);
        EXPECT_EQ(o["command"], "test");
        EXPECT_EQ(o["mode"], w.mode);
        EXPECT_EQ(o["endpoint"], w.endpoint);
        EXPECT_EQ(o["result"], w.result);
        EXPECT_EQ(o["bytes_back"], w.bytesBack);
        EXPECT_EQ(o["line_bytes_per_second"], w.lineRate);
        EXPECT_EQ(o["serial"], w.serial);
        // Within this table a channel either got all its bytes back or never sent any, so one flag
        // decides the fields below. That is not a general rule: a channel with no echo reports
        // 1024 bytes sent and 0 back.
        const bool echoed = w.bytesBack > 0;
        EXPECT_EQ(o["bytes"], echoed ? 1024 : 0);
        // isDouble tells a measured number from null, which stands where nothing was measured.
        EXPECT_EQ(o["bytes_per_second"].isDouble(), echoed);
        EXPECT_EQ(o["round_trip_ms"].isDouble(), echoed);
        if (echoed) {
            EXPECT_GT(o["bytes_per_second"].toDouble(), 0);
        }
        // Every result but ok has to give a reason.
        EXPECT_EQ(o["reason"].isNull(), QString(w.result) == "ok");
    }
    // The value that came back is left open; only the position and the expected first byte, 00,
    // are fixed.
    EXPECT_TRUE(ch.at(2)["reason"].toString().startsWith("byte 0 came back as "))
        << ch.at(2)["reason"].toString().toStdString();
    EXPECT_TRUE(ch.at(2)["reason"].toString().endsWith(
        ", not 00: the serial settings of the channel and of the line differ"));
    EXPECT_EQ(ch.at(3)["reason"], "nothing listens on 127.0.54.1:42003");
    EXPECT_EQ(ch.at(4)["reason"],
              "the channel dials 192.168.1.222, not this host; test it from there");
    EXPECT_EQ(ch.at(6)["reason"], "local port 0: the channel does not listen");
    EXPECT_EQ(ch.at(7)["reason"],
              "it dials 127.0.55.1:42005 as channel 5 does; a connection does not tell which of "
              "them it is");
    const QJsonObject s = r.summary();
    EXPECT_EQ(s["command"], "test");
    EXPECT_EQ(s["devices"], 1);
    // Counts devices that could not be tested at all, such as an unreachable one. This device was
    // reached, so its failed channels do not make it a failed device.
    EXPECT_EQ(s["devices_failed"], 0);
    EXPECT_EQ(s["channels"], 8);
    // Channels 1, 5 and 8 are ok, 2 and 3 failed, and 4, 6 and 7 were skipped, which adds up to
    // the 8.
    EXPECT_EQ(s["ok"], 3);
    EXPECT_EQ(s["failed"], 2);
    EXPECT_EQ(s["skipped"], 3);
    EXPECT_EQ(s["interrupted"], false);
    EXPECT_EQ(devices.Codes("127.0.54.1"), (QList<int>{18})) << "the configuration only";

    // The same as text; channel 1 alone passes.
    const auto text = RunCtl({"test", "127.0.54.1"});
    EXPECT_EQ(text.code, 1);
    const QStringList lines = text.lines();
    // Eight channel lines in the order of their numbers, so that lines[2] is channel 3, and then
    // the summary.
    ASSERT_EQ(lines.size(), 9) << text.out.toStdString();
    // Throughput and round trip differ from run to run, so the pattern fixes only their form; the
    // line rate and serial settings are exact.
    EXPECT_TRUE(QRegularExpression(R"(^127\.0\.54\.1 ch1 server 127\.0\.54\.1:42001 ok 1024 bytes )"
                                   R"(\d+ B/s \(line 11520 B/s, 115200 8N1\) rtt \d+\.\d\d ms$)")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[2],
              "127.0.54.1 ch3 server 127.0.54.1:42003 refused: nothing listens on "
              "127.0.54.1:42003");
    EXPECT_EQ(lines[3],
              "127.0.54.1 ch4 client 192.168.1.222:20004 skipped: the channel dials "
              "192.168.1.222, not this host; test it from there");
    EXPECT_TRUE(lines[1].startsWith("127.0.54.1 ch2 server 127.0.54.1:42002 garbled 1024 bytes "))
        << lines[1].toStdString();
    EXPECT_TRUE(
        lines[8].startsWith("summary: test 1 device, 8 channels: 3 ok, 2 failed, 3 "
                            "skipped; 0 devices failed, 0 not started; "))
        << lines[8].toStdString();

    const auto one = RunCtl({"test", "127.0.54.1", "--channel", "1", "--bytes", "300", "--json"});
    // The broken channels 2 and 3 are not part of this run, so it succeeds on the same device that
    // failed before.
    EXPECT_EQ(one.code, 0) << one.out.toStdString();
    const auto only = Channels(one, "127.0.54.1");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only.at(1)["bytes"], 300);
    EXPECT_EQ(only.at(1)["bytes_back"], 300);
    // One entry for each of the three runs: even a run limited to one channel asks for the
    // configuration once.
    EXPECT_EQ(devices.Codes("127.0.54.1"), (QList<int>{18, 18, 18}));
}

// Plays the device on a channel's serial line: sends back the first `echo` bytes it reads.
class PtyPeer {
  public:
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process, and
    // O_NONBLOCK keeps a read from stalling the event loop. If opening fails there is no notifier,
    // and open() returns false. The notifier's callback holds this, so the object has to stay
    // where it is; the unique_ptr member rules out copying it.
    PtyPeer(const QString& link, int echo) : m_echo(echo) {
        m_fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            // Called from the event loop, so the peer reads and answers only while that loop runs,
            // as it does during RunCtl.
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return;
            m_read += static_cast<int>(n);
            // Sends no more than is left of the echo. With an echo of 100 and reads of 64 bytes
            // each, the first sends back 64, the second 100 - 64 = 36, and later ones 0. Bytes
            // beyond that are still read and counted, so the line keeps draining.
            const int back = std::min<int>(static_cast<int>(n), m_echo - m_written);
            if (back > 0 && ::write(m_fd, buffer, static_cast<size_t>(back)) == back)
                m_written += back;
        });
    }
    // The notifier has to go before the descriptor is closed, or it would go on watching a number
    // that is no longer open or that belongs to another file.
    ~PtyPeer() {
        m_notifier.reset();
        if (m_fd >= 0) ::close(m_fd);
    }
    bool open() const { return m_fd >= 0; }
    // All bytes taken from the line, including those not sent back.
    int read() const { return m_read; }

  private:
    // Stays negative when the terminal could not be opened.
    int m_fd = -1;
    int m_echo;
    int m_read = 0;
    // Grows only after a complete write, so it does not exceed m_echo.
    int m_written = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

TEST(ChannelTest, NoEchoAndAnIncompleteOneThroughThePseudoTerminal) {
    Devices devices;
    State(devices, "127.0.54.2",
          QStringList{"channel 1 mode=server local-port=42101 serial=0x28",
                      "channel 3 mode=server local-port=42103 serial=0x28"} +
              Off({5, 7}));
    // With this directory set, the serial lines are pseudo-terminals, so an echo comes only from
    // someone who opens one. The peer has to be made after the device is added, because the
    // terminal it opens exists only from then on.
    EmulatorOptions options;
    options.serialPtyDir = devices.File("ptys");
    devices.Add({"127.0.54.2"}, options);
    // Nobody on channel 1's line; on channel 3's, someone who sends back 100 bytes.
    PtyPeer peer(devices.File("ptys/127.0.54.2-ch3"), 100);
    // Without the peer, channel 3 would look just like channel 1, with no echo.
    ASSERT_TRUE(peer.open());

    const auto r = RunCtl({"test", "127.0.54.2", "--reply-timeout", "0.3", "--json"});
    EXPECT_EQ(r.code, 1);
    const auto ch = Channels(r, "127.0.54.2");
    ASSERT_EQ(ch.size(), 8u) << r.out.toStdString();
    EXPECT_EQ(ch.at(1)["result"], "no echo");
    // The bytes count as sent although none came back; this is what sets no echo apart from
    // refused, where both numbers are 0.
    EXPECT_EQ(ch.at(1)["bytes"], 1024);
    EXPECT_EQ(ch.at(1)["bytes_back"], 0);
    // A default QJsonValue is null and differs from the undefined value of a missing key, so the
    // field has to be there.
    EXPECT_EQ(ch.at(1)["round_trip_ms"], QJsonValue());
    EXPECT_EQ(ch.at(1)["bytes_per_second"], QJsonValue());
    // 1024 bytes at 11520 B/s take 89 ms; the margin is the reply time-out.
    EXPECT_EQ(ch.at(1)["reason"],
              "nothing came back within 389 ms; is the loopback plug on the serial port?");
    EXPECT_EQ(ch.at(3)["result"], "incomplete");
    EXPECT_EQ(ch.at(3)["bytes_back"], 100);
    EXPECT_EQ(ch.at(3)["reason"],
              "100 bytes came back in order, then nothing until 389 ms had passed");
    // The peer stops answering after 100 bytes but reads on, so this shows that sending did not
    // stop when the echo did.
    EXPECT_EQ(peer.read(), 1024) << "the whole pattern went out on the line";
    // 5 and 7 are switched off in the state file; the even channels are still factory clients of
    // another host.
    for (int c : {2, 4, 5, 6, 7, 8}) EXPECT_EQ(ch.at(c)["result"], "skipped") << c;
    // No echo and an incomplete echo both count as failed.
    EXPECT_EQ(r.summary()["failed"], 2);
}

TEST(ChannelTest, AClientChannelThatDoesNotDialInInTime) {
    Devices devices;
    State(devices, "127.0.54.3",
          {"channel 2 mode=client remote-ip=127.0.55.3 remote-port=42202 serial=0x28"});
    EmulatorOptions options;
    // The test follows the device's dialling through its log lines, so logging has to be on.
    options.verbose = true;
    DeviceFleet& fleet = devices.Add({"127.0.54.3"}, options);
    QStringList log;
    QObject::connect(&fleet, &DeviceFleet::trafficLogged,
                     [&](const QHostAddress&, const QString& line) { log << line; });
    // Nothing listens yet: once the device waits a second before it dials again, a test that
    // gives it 0.3 s finds no connection.
    ASSERT_TRUE(quillet::test::WaitFor(
        [&] { return log.join('\n').contains("ch2 cannot connect to 127.0.55.3:42202"); }, 3000));
    // The wait between attempts has to have reached a second before the test starts. With a
    // shorter one the device could dial in within the 0.3 s, and the channel would pass.
    ASSERT_TRUE(
        quillet::test::WaitFor([&] { return log.join('\n').contains("; again in 1000 ms"); }, 3000))
        << log.join('\n').toStdString();

    const auto r = RunCtl({"test", "127.0.54.3", "--channel", "2", "--dial-timeout", "0.3"});
    EXPECT_EQ(r.code, 1);
    // The one channel asked for, then the summary.
    ASSERT_EQ(r.lines().size(), 2) << r.out.toStdString();
    EXPECT_EQ(r.lines()[0],
              "127.0.54.3 ch2 client 127.0.55.3:42202 no connection: the device did not dial in "
              "to 127.0.55.3:42202 within 300 ms");

    // Given the time, it dials in.
    const auto again = RunCtl({"test", "127.0.54.3", "--channel", "2"});
    EXPECT_EQ(again.code, 0) << again.out.toStdString();
    EXPECT_TRUE(
        again.lines()[0].startsWith("127.0.54.3 ch2 client 127.0.55.3:42202 ok 1024 bytes"));
}

// Twenty alike, five of them with channel 3's line at another rate, and an address without a
// device; fewer served at once than there are devices. The client channels of all of them dial
// one listener, which tells them apart by the address they come from.
TEST(ChannelTest, AMixedFleet) {
    Devices devices;
    QStringList addresses;
    // Gives .10 to .34, 25 addresses. The run below goes up to .35, which makes 26 with one that
    // has no device.
    for (int i = 10; i < 35; ++i) addresses << QStringLiteral("127.0.54.%1").arg(i);
    for (const QString& a : addresses)
        State(devices, a,
              QStringList{"channel 1 mode=server local-port=43001 serial=0x28",
                          "channel 2 mode=client remote-ip=127.0.55.10 remote-port=43002 "
                          "serial=0x28",
                          "channel 3 mode=server local-port=43003 serial=0x28"} +
                  Off({5, 6, 7, 8}));
    // The first 20 get matching lines. The last five have channel 3's line at 0x24 while the
    // channel is set to 0x28, which garbles its echo.
    devices.Add(addresses.mid(0, 20));
    EmulatorOptions odd;
    odd.serialLines.insert(3, 0x24);
    devices.Add(addresses.mid(20), odd);

    // Eight at once for 26 addresses, so most have to wait their turn, and client channels of
    // several devices can be dialling the shared listener at the same time.
    const auto r =
        RunCtl({"test", "127.0.54.10-127.0.54.35", "--jobs", "8", "--dial-timeout", "8", "--json"});
    EXPECT_EQ(r.code, 1);
    for (int i = 0; i < 25; ++i) {
        const QString a = addresses[i];
        SCOPED_TRACE(a.toStdString());
        const auto ch = Channels(r, a);
        ASSERT_EQ(ch.size(), 8u);
        EXPECT_EQ(ch.at(1)["result"], "ok");
        EXPECT_EQ(ch.at(2)["result"], "ok");
        // Only the devices from index 20 on, .30 to .34, have the odd line.
        EXPECT_EQ(ch.at(3)["result"], i < 20 ? "ok" : "garbled");
        for (int c = 4; c <= 8; ++c) EXPECT_EQ(ch.at(c)["result"], "skipped");
        EXPECT_EQ(devices.Codes(a), (QList<int>{18}));
    }
    // Only a device that could not be tested gets an object of its own; the others show up through
    // their channels. So this holds just the address without a device.
    const auto failed = r.devices();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.begin()->first, "127.0.54.35");
    EXPECT_EQ(failed.begin()->second["result"], "failed");
    EXPECT_EQ(failed.begin()->second["failure"]["step"], "connect");
    const QJsonObject s = r.summary();
    EXPECT_EQ(s["devices"], 26);
    EXPECT_EQ(s["devices_failed"], 1);
    // The 25 devices that answered, with 8 channels each; .35 adds none, as its configuration was
    // never read.
    EXPECT_EQ(s["channels"], 200);
    // 25 for channel 1, 25 for channel 2 and 20 for channel 3 make 70; the five garbled ones are
    // the failures, and channels 4 to 8 of 25 devices are the 125 skipped.
    EXPECT_EQ(s["ok"], 70);
    EXPECT_EQ(s["failed"], 5);
    EXPECT_EQ(s["skipped"], 125);

    // On a terminal the progress line is drawn, and gone before each result.
    // (2 KiB: the run lasts longer than the 100 ms before the first drawing.)
    const auto screen =
        ctl_test::RunCtlOnTerminal({"test", "127.0.54.10-127.0.54.29", "--bytes", "2048"});
    // The range ends at .29, so neither the odd devices nor the missing one are included and
    // nothing fails.
    EXPECT_EQ(screen.code, 0);
    EXPECT_TRUE(screen.out.contains(" done, 0 failed, ")) << "the progress line was drawn";
    const QStringList shown = ctl_test::Screen(screen.out);
    // What is left on the screen: 20 devices with 8 lines each, and the summary.
    ASSERT_EQ(shown.size(), 161) << screen.out.toStdString();
    // Remains of a progress line would stand at the front of a result line or make a line of their
    // own; either would fail here or in the count above.
    for (const QString& line : shown.mid(0, 160))
        EXPECT_TRUE(line.startsWith("127.0.54.")) << line.toStdString();
    EXPECT_TRUE(
        shown.last().startsWith("summary: test 20 devices, 160 channels: 60 ok, 0 failed, "
                                "100 skipped; 0 devices failed, 0 not started; "))
        << shown.last().toStdString();
}

TEST(ChannelTest, CtrlCEndsTheChannelsUnderTest) {
    Devices devices;
    // Channel 1 is not listed and so keeps its factory settings, which leaves it as the only
    // channel to be tested.
    State(devices, "127.0.54.4", Off({3, 5, 7}));
    EmulatorOptions options;
    // Keeps the line without an echo, so the test is still waiting when the stop arrives.
    options.serialPtyDir = devices.File("ptys");
    devices.Add({"127.0.54.4"}, options);
    // Channel 1 (9600 8N1) would wait 1.1 s and 60 more for an echo that nobody sends.
    QTimer::singleShot(300, [] { ctl::RequestStop(); });
    // The timer set above fires within the event loop that runs during this call, 300 ms in, long
    // before the echo could time out.
    const auto r = RunCtl({"test", "127.0.54.4", "--reply-timeout", "60", "--json"});
    EXPECT_EQ(r.code, 1);
    const auto ch = Channels(r, "127.0.54.4");
    ASSERT_EQ(ch.size(), 8u);
    EXPECT_EQ(ch.at(1)["result"], "interrupted");
    EXPECT_EQ(r.summary()["interrupted"], true);
    // An interrupted channel counts as failed, which also gives the exit code 1.
    EXPECT_EQ(r.summary()["failed"], 1);
}

TEST(ChannelTest, TakesTheDevicesOfAnInventory) {
    Devices devices;
    // Both use the same local port, which is no conflict, as each listens on its own address.
    for (const char* a : {"127.0.54.5", "127.0.54.6"})
        State(devices, a,
              QStringList{"channel 1 mode=server local-port=42301 serial=0x28"} + Off({3, 5, 7}));
    devices.Add({"127.0.54.5", "127.0.54.6"});
    devices.Write("fleet.json", R"({"devices": [{"address": "127.0.54.5"},
                                                {"address": "127.0.54.6"}]})");
    const auto all = RunCtl({"test", "--inventory", devices.File("fleet.json"), "--json"});
    EXPECT_EQ(all.code, 0) << all.out.toStdString();
    EXPECT_EQ(Channels(all, "127.0.54.5").size(), 8u);
    EXPECT_EQ(Channels(all, "127.0.54.6").size(), 8u);
    // Channel 1 of each device; the other seven of each are skipped.
    EXPECT_EQ(all.summary()["ok"], 2);

    const auto limited = RunCtl(
        {"test", "--inventory", devices.File("fleet.json"), "--limit", "127.0.54.6", "--json"});
    EXPECT_EQ(limited.code, 0);
    EXPECT_EQ(Channels(limited, "127.0.54.5").size(), 0u);
    EXPECT_EQ(Channels(limited, "127.0.54.6").size(), 8u);
    // Still a single request, from the first run: with --limit the device is not even asked for
    // its configuration.
    EXPECT_EQ(devices.Codes("127.0.54.5"), (QList<int>{18}));
}

TEST(ChannelTest, BadUsageSendsNothing) {
    // The numbers lie just outside what is allowed: 0 and 9 around 1 to 8, and 0 and 1048577
    // around 1 to 1048576. The other cases are options given to a command that does not take them,
    // and a missing address.
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"test"}, "test needs an address"},
        {{"test", "127.0.54.7", "--channel", "0"}, "--channel needs a channel 1 to 8, not '0'"},
        {{"test", "127.0.54.7", "--channel", "9"}, "--channel needs a channel 1 to 8, not '9'"},
        {{"test", "127.0.54.7", "--bytes", "0"}, "--bytes needs a number 1 to 1048576, not '0'"},
        {{"test", "127.0.54.7", "--bytes", "1048577"},
         "--bytes needs a number 1 to 1048576, not '1048577'"},
        {{"test", "127.0.54.7", "--dial-timeout", "0"},
         "--dial-timeout needs a number of seconds above 0, not '0'"},
        {{"show", "127.0.54.7", "--channel", "1"}, "--channel does not go with show"},
        {{"apply", "f.json", "127.0.54.7", "--dial-timeout", "1"},
         "--dial-timeout does not go with apply"},
        {{"test", "127.0.54.7", "--dry-run"}, "--dry-run does not go with test"},
    };
    Devices devices;
    // A device really listens at the address used, so a command accepted by mistake would reach it
    // and be counted below.
    devices.Add({"127.0.54.7"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = RunCtl(c.args);
        EXPECT_EQ(r.code, 2);
        // Only the first line is compared; more text may follow the message.
        EXPECT_EQ(r.err.split('\n').first(), QStringLiteral("quillet-ctl: ") + c.message);
    }
    // Checked once after the loop, since the count covers all the cases together.
    EXPECT_EQ(devices.Connections("127.0.54.7"), 0);
}

}  // namespace
