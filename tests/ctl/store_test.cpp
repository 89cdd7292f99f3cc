// Nothing left unstored without a word: store, --store always, the advice after every failure
// that follows an accepted change, and failure notices that arrive apart from their echo
// (on 127.0.48.x).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>

#include "ctl_fixture.h"
#include "emulator/DeviceCore.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/Replies.h"
#include "support/addresses.h"

using ctl_test::Devices;
using ctl_test::RunCtl;

namespace {

// What a scripted device sends for one command: pieces, each after its own delay and never
// before the piece sent before it, so the order of the answers is kept as a real device keeps it.
struct Piece {
    int delayMs = 0;
    QByteArray bytes;
};

// Answers as the emulator's core does (factory configuration), except where the script says
// otherwise: it sees each command's number (from 0) and frame with the core's replies, and
// returns what goes out.
class ScriptedDevice : public QObject {
  public:
    using Script = std::function<std::vector<Piece>(int index, const QByteArray& frame,
                                                    const std::vector<QByteArray>& replies)>;

    ScriptedDevice(const QString& address, Script script)
        : m_core(EmulatorState::Factory(), {}, nullptr), m_script(std::move(script)) {
        m_clock.start();
        EXPECT_TRUE(m_server.listen(QHostAddress(address), 65530)) << address.toStdString();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s, buffer = QByteArray()]() mutable {
                buffer += s->readAll();
                while (buffer.size() >= 4 && buffer.size() >= uint8_t(buffer[3]) + 8) {
                    const QByteArray frame = buffer.left(uint8_t(buffer[3]) + 8);
                    buffer.remove(0, frame.size());
                    Handle(s, frame);
                }
            });
        });
    }

    // Every reply exactly as the core gives it.
    static std::vector<Piece> AsIs(const std::vector<QByteArray>& replies) {
        std::vector<Piece> out;
        for (const QByteArray& r : replies) out.push_back({0, r});
        return out;
    }

    QList<int> codes() const { return m_codes; }
    EmulatorState& working() { return m_core.working; }

  private:
    void Handle(QTcpSocket* s, const QByteArray& frame) {
        m_codes << uint8_t(frame[2]);
        const auto replies = m_core.Answer(frame);
        for (const Piece& p : m_script(m_codes.size() - 1, frame, replies)) {
            const qint64 due = std::max(m_clock.elapsed() + p.delayMs, m_lastDue);
            m_lastDue = due;
            m_pending.push_back({due, p.bytes, s});
        }
        Release();
    }

    // One queue in due order, so that a piece never overtakes one queued before it (separate
    // timers of equal due time may fire in either order).
    void Release() {
        while (!m_pending.empty() && m_pending.front().due <= m_clock.elapsed()) {
            const Pending p = m_pending.front();
            m_pending.pop_front();
            if (p.socket) p.socket->write(p.bytes);
        }
        if (!m_pending.empty())
            QTimer::singleShot(static_cast<int>(m_pending.front().due - m_clock.elapsed()),
                               Qt::PreciseTimer, this, [this] { Release(); });
    }

    struct Pending {
        qint64 due;
        QByteArray bytes;
        QPointer<QTcpSocket> socket;
    };
    std::deque<Pending> m_pending;

    QTcpServer m_server;
    emulator::DeviceCore m_core;
    Script m_script;
    QList<int> m_codes;
    QElapsedTimer m_clock;
    qint64 m_lastDue = 0;
};

TEST(Store, StoresWhatAFailedSetLeftInTheWorkingConfiguration) {
    Devices devices;
    EmulatorOptions closing;
    closing.closeAfter = 3;  // the query, the change and the barrier; the confirm is not taken
    devices.Add({"127.0.48.1"}, closing);

    const auto failed = RunCtl({"set", "127.0.48.1", "channel.1.local_port=4001"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.lines().first(),
              "127.0.48.1 failed commands=4 step=confirm: the device closed the connection; "
              "changes sent but not stored; run: quillet-ctl store 127.0.48.1");
    // The device took no more commands after the barrier.
    EXPECT_EQ(devices.Codes("127.0.48.1"), (QList<int>{18, 2, 18}));
    EXPECT_EQ(devices.Stored("127.0.48.1"), EmulatorState::Factory());

    const auto json = RunCtl({"set", "127.0.48.1", "channel.1.remote_port=5001", "--json"});
    const QJsonObject d = json.devices()["127.0.48.1"];
    EXPECT_EQ(d["result"], "failed");
    EXPECT_EQ(d["unstored"], true);
    EXPECT_EQ(d["failure"]["step"], "confirm");

    // What the device works with is what apply compares: a second set sees nothing to do.
    EXPECT_EQ(RunCtl({"set", "127.0.48.1", "channel.1.local_port=4001"}).lines().first(),
              "127.0.48.1 ok commands=1 unchanged");

    const auto stored = RunCtl({"store", "127.0.48.1", "--json"});
    EXPECT_EQ(stored.code, 0) << stored.out.toStdString();
    const QJsonObject s = stored.devices()["127.0.48.1"];
    EXPECT_EQ(s["command"], "store");
    EXPECT_EQ(s["result"], "ok");
    EXPECT_EQ(s["changed"], false);
    EXPECT_EQ(s["unstored"], false);
    EXPECT_EQ(s["unverified"], QJsonArray());
    EXPECT_EQ(s["stored"]["channels"][0]["local_port"], 4001);
    EXPECT_EQ(s["stored"]["channels"][0]["remote_port"], 5001);
    EXPECT_EQ(devices.Codes("127.0.48.1").mid(7), (QList<int>{18, 17}));
    EmulatorState want = EmulatorState::Factory();
    want.channels[0].localPort = 4001;
    want.channels[0].remotePort = 5001;
    EXPECT_EQ(devices.Stored("127.0.48.1"), want);
    EXPECT_EQ(devices.StateFile("127.0.48.1"), want) << "what a restart of the device loads";
}

TEST(Store, TakesRangesAndTheAddressesOfAnInventory) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.48.11", "127.0.48.12"});
    for (DeviceEmulator* d : fleet.devices()) d->working().channels[7].remotePort = 30008;
    // A value of the inventory is no reason not to store: only its addresses count, so a value
    // that apply takes only with --force (which store has not) does not stop it either.
    devices.Write("fleet.json", R"({"devices": [
        {"address": "127.0.48.11", "channels": [{"channel": 1, "local_port": 1}]},
        {"address": "127.0.48.12",
         "device": {"ip": "10.0.7.5", "mask": "255.255.255.0", "gateway": "10.0.8.1"}}]})");

    const auto range = RunCtl({"store", "127.0.48.11-127.0.48.12"});
    EXPECT_EQ(range.code, 0);
    EXPECT_EQ(range.lines().mid(0, 2).join(u'|').count("ok commands=2 stored"), 2)
        << range.out.toStdString();
    EXPECT_TRUE(range.lines().last().startsWith(
        "summary: store 2 devices: 2 ok, 0 failed, 0 not started; "))
        << range.out.toStdString();
    for (const QString a : {"127.0.48.11", "127.0.48.12"})
        EXPECT_EQ(devices.StateFile(a).channels[7].remotePort, 30008) << a.toStdString();

    const auto inventory = RunCtl({"store", "--inventory", devices.File("fleet.json"), "--json"});
    EXPECT_EQ(inventory.code, 0) << inventory.err.toStdString();
    EXPECT_EQ(inventory.devices().size(), 2u);
    EXPECT_EQ(inventory.summary()["ok"], 2);
    for (const QString a : {"127.0.48.11", "127.0.48.12"})
        EXPECT_EQ(devices.Codes(a), (QList<int>{18, 17, 18, 17})) << a.toStdString();

    const auto limited =
        RunCtl({"store", "--inventory", devices.File("fleet.json"), "--limit", "127.0.48.12"});
    EXPECT_EQ(limited.code, 0) << limited.err.toStdString();
    EXPECT_EQ(limited.lines().first(), "127.0.48.12 ok commands=2 stored");
    EXPECT_EQ(devices.Codes("127.0.48.11").size(), 4) << "outside the limit";
}

TEST(Store, AShortBlockIsStoredButNotCalledVerified) {
    Devices devices;
    EmulatorOptions shortBlock;
    shortBlock.shortBlock = true;
    devices.Add({"127.0.48.13"}, shortBlock);
    const auto text = RunCtl({"store", "127.0.48.13"});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.lines().first(),
              "127.0.48.13 ok commands=2 stored; unverified: channel.1-3.serial, channel.4-8 (the "
              "device does not report them)");
    const QJsonArray unverified =
        RunCtl({"store", "127.0.48.13", "--json"}).devices()["127.0.48.13"]["unverified"].toArray();
    ASSERT_EQ(unverified.size(), 3 * 4 + 5 * 8);
    EXPECT_EQ(unverified.first(), "channel.1.serial.baud");
    EXPECT_EQ(unverified.last(), "channel.8.serial.stop_bits");
}

TEST(Store, FailsWhenTheStoredConfigurationIsNotWhatTheDeviceReported) {
    ScriptedDevice device("127.0.48.14", [](int, const QByteArray& frame, const auto& replies) {
        if (uint8_t(frame[2]) != 17) return ScriptedDevice::AsIs(replies);
        EmulatorState other = EmulatorState::Factory();
        other.channels[1].remoteIp = 0x0A000002;
        return std::vector<Piece>{{0, emulator::ConfigBlockReply(49, other, false)}};
    });
    const auto r = RunCtl({"store", "127.0.48.14"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lines().first(),
              "127.0.48.14 failed commands=2 step=verify channel=2: the stored configuration has "
              "channel.2.remote_ip 10.0.0.2, the device reported 192.168.1.222 just before");
}

TEST(Store, AlwaysConfirmsADeviceThatNeedsNoChange) {
    Devices devices;
    DeviceFleet& fleet = devices.Add({"127.0.48.15"});
    // Changed by an earlier run that never confirmed.
    fleet.device(QHostAddress("127.0.48.15"))->working().channels[2].localPort = 4003;

    const QStringList set = {"set", "127.0.48.15", "channel.3.local_port=4003"};
    EXPECT_EQ(RunCtl(set).lines().first(), "127.0.48.15 ok commands=1 unchanged");
    EXPECT_EQ(devices.Stored("127.0.48.15"), EmulatorState::Factory());

    const auto always = RunCtl(set + QStringList{"--store", "always", "--json"});
    EXPECT_EQ(always.code, 0);
    const QJsonObject d = always.devices()["127.0.48.15"];
    EXPECT_EQ(d["changed"], false);
    EXPECT_EQ(d["planned"].toArray().size(), 1);
    EXPECT_EQ(d["planned"][0]["step"], "confirm");
    EXPECT_EQ(d["stored"]["channels"][2]["local_port"], 4003);
    EXPECT_EQ(devices.Codes("127.0.48.15"), (QList<int>{18, 18, 17}));
    EXPECT_EQ(devices.StateFile("127.0.48.15").channels[2].localPort, 4003);

    devices.Write("same.json", R"({"channels": [{"channel": 3, "local_port": 4003}]})");
    const auto text = RunCtl({"apply", devices.File("same.json"), "127.0.48.15", "--store=always"});
    EXPECT_EQ(text.lines().first(), "127.0.48.15 ok commands=2 unchanged, stored");
    // A change is confirmed either way, once.
    const auto changing = RunCtl(
        {"set", "127.0.48.15", "channel.3.local_port=4013", "--store", "always", "--dry-run"});
    EXPECT_EQ(changing.lines().mid(2, 2), (QStringList{"  barrier: FA FB 12 01 5C 00 00 FC FD",
                                                       "  confirm: FA FB 11 01 5C 00 00 FC FD"}));
}

// Each step after an accepted change, failing: every one says the change is not stored.
TEST(Store, EveryFailureAfterAnAcceptedChangeSaysItIsNotStored) {
    const auto badEcho = [](int, const QByteArray& frame, const auto& replies) {
        if (uint8_t(frame[2]) != 3) return ScriptedDevice::AsIs(replies);
        return std::vector<Piece>{{0, emulator::PortReply(35, 1, 1)}};
    };
    const auto silentBarrier = [](int index, const QByteArray&, const auto& replies) {
        return index == 2 ? std::vector<Piece>{} : ScriptedDevice::AsIs(replies);
    };
    const auto oldBarrier = [](int index, const QByteArray&, const auto& replies) {
        if (index != 2) return ScriptedDevice::AsIs(replies);
        return std::vector<Piece>{
            {0, emulator::ConfigBlockReply(50, EmulatorState::Factory(), false)}};
    };
    const auto refusedConfirm = [](int, const QByteArray& frame, const auto& replies) {
        if (uint8_t(frame[2]) != 17) return ScriptedDevice::AsIs(replies);
        return std::vector<Piece>{{0, emulator::FailureReply()}};
    };
    const auto otherStored = [](int, const QByteArray& frame, const auto& replies) {
        if (uint8_t(frame[2]) != 17) return ScriptedDevice::AsIs(replies);
        return std::vector<Piece>{
            {0, emulator::ConfigBlockReply(49, EmulatorState::Factory(), false)}};
    };
    const struct {
        const char* address;
        ScriptedDevice::Script script;
        QStringList fields;
        QString failure;
    } cases[] = {
        {"127.0.48.21",
         badEcho,
         {"channel.1.local_port=4001", "channel.1.remote_port=5001"},
         "failed commands=3 step=set-remote-port channel=1: the reply carries channel 1 port 1, "
         "sent channel 1 port 5001"},
        {"127.0.48.22",
         silentBarrier,
         {"channel.1.local_port=4001"},
         "failed commands=3 step=barrier: no reply within 0.3 s"},
        {"127.0.48.25",
         oldBarrier,
         {"channel.1.local_port=4001"},
         "failed commands=3 step=barrier channel=1: the device works with channel.1.local_port "
         "10001, the file 4001"},
        {"127.0.48.23",
         refusedConfirm,
         {"channel.1.local_port=4001"},
         "failed commands=4 step=confirm: the device reported a failure (226)"},
        {"127.0.48.24",
         otherStored,
         {"channel.1.local_port=4001"},
         "failed commands=4 step=verify channel=1: the stored configuration has "
         "channel.1.local_port 10001, the file 4001"},
    };
    for (const auto& c : cases) {
        ScriptedDevice device(c.address, c.script);
        const auto r = RunCtl(QStringList{"set", c.address, "--reply-timeout", "0.3"} + c.fields);
        EXPECT_EQ(r.code, 1) << c.address;
        EXPECT_EQ(r.lines().first(), QStringLiteral("%1 %2; changes sent but not stored; run: "
                                                    "quillet-ctl store %1")
                                         .arg(c.address, c.failure));
    }
}

// A failure notice after the echo, in a later read: it still fails the change, and nothing is
// confirmed after it.
TEST(LateFailureNotice, FailsTheChangeItFollowsAndNothingIsStored) {
    Devices devices;
    EmulatorOptions chunked;
    chunked.failChanges = true;
    chunked.chunk = 3;
    devices.Add({"127.0.48.31"}, chunked);
    EmulatorOptions delayed;
    delayed.failChanges = true;
    delayed.delayMs = 30;
    devices.Add({"127.0.48.32"}, delayed);
    // The notice 50 ms after the echo, with the next reply after it.
    ScriptedDevice apart("127.0.48.33", [](int, const QByteArray& frame, const auto& replies) {
        auto pieces = ScriptedDevice::AsIs(replies);
        if (uint8_t(frame[2]) == 2) pieces.push_back({50, emulator::FailureReply()});
        return pieces;
    });

    for (const QString a : {"127.0.48.31", "127.0.48.32", "127.0.48.33"}) {
        const auto r = RunCtl({"set", a, "channel.1.local_port=5555", "--json"});
        EXPECT_EQ(r.code, 1) << a.toStdString();
        const QJsonObject d = r.devices()[a];
        EXPECT_EQ(d["failure"].toObject(),
                  (QJsonObject{{"step", "set-local-port"},
                               {"channel", 1},
                               {"code", 2},
                               {"reason", "the device reported a failure (226)"}}))
            << a.toStdString();
        EXPECT_TRUE(d["stored"].isNull());
    }
    for (const QString a : {"127.0.48.31", "127.0.48.32"}) {
        EXPECT_FALSE(devices.Codes(a).contains(17)) << a.toStdString();
        EXPECT_EQ(devices.Stored(a), EmulatorState::Factory()) << a.toStdString();
    }
    // The barrier's answer came after the notice.
    EXPECT_EQ(apart.codes(), (QList<int>{18, 2, 18}));
}

TEST(Store, BadUsage) {
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"store"}, "store needs an address"},
        {{"store", "127.0.48.40", "--dry-run"}, "--dry-run does not go with store"},
        {{"store", "127.0.48.40", "--store", "always"}, "--store does not go with store"},
        {{"diff", "x.json", "127.0.48.40", "--store", "always"}, "--store does not go with diff"},
        {{"set", "127.0.48.40", "channel.1.local_port=1", "--store", "sometimes"},
         "--store needs 'changed' or 'always', not 'sometimes'"},
    };
    for (const auto& c : cases) {
        const auto r = RunCtl(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

}  // namespace

// Re-addressing: a device that stays on its connection after command 1, one that moves to its
// new address as a real one may (closing, or falling silent), and one that is nowhere to be
// found afterwards (127.0.49.x).
TEST(Readdress, ADeviceThatStaysIsStoredOnItsConnection) {
    Devices devices;
    devices.Add({"127.0.49.1"});
    const auto r = RunCtl({"set", "127.0.49.1", "device.ip=127.0.49.2", "--json"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    const QJsonObject d = r.devices()["127.0.49.1"];
    EXPECT_TRUE(d["new_address"].isNull());
    EXPECT_EQ(d["stored"]["device"]["ip"], "127.0.49.2");
    EXPECT_EQ(devices.Codes("127.0.49.1"), (QList<int>{18, 1, 18, 17}));
    EXPECT_EQ(devices.Connections("127.0.49.1"), 1);
    EXPECT_EQ(devices.StateFile("127.0.49.1").ip, quillet::test::Ip(127, 0, 49, 2));
}

TEST(Readdress, ADeviceThatMovesIsFollowedAndStoredAtItsNewAddress) {
    Devices devices;
    EmulatorOptions moving;
    moving.moveOnIp = true;
    devices.Add({"127.0.49.3"}, moving);
    const auto r = RunCtl(
        {"set", "127.0.49.3", "device.ip=127.0.49.4", "channel.2.local_port=4002", "--json"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    const QJsonObject d = r.devices()["127.0.49.3"];
    EXPECT_EQ(d["result"], "ok");
    EXPECT_EQ(d["address"], "127.0.49.3");
    EXPECT_EQ(d["new_address"], "127.0.49.4");
    EXPECT_EQ(d["unstored"], false);
    QStringList steps;
    for (const QJsonValue c : d["commands"].toArray()) steps << c["step"].toString();
    // The first barrier went to the old connection, which closed.
    EXPECT_EQ(steps,
              (QStringList{"query", "set-local-port", "set-ip", "barrier", "barrier", "confirm"}));
    EXPECT_EQ(d["stored"]["device"]["ip"], "127.0.49.4");
    EXPECT_EQ(devices.Connections("127.0.49.3"), 2);
    EXPECT_EQ(devices.Stored("127.0.49.4").channels[1].localPort, 4002);
    // The state file keeps the name of the address the device was started on.
    EXPECT_EQ(devices.StateFile("127.0.49.3").ip, quillet::test::Ip(127, 0, 49, 4));

    EXPECT_EQ(RunCtl({"show", "127.0.49.3"}).code, 1) << "nobody at the old address";
    const auto text = RunCtl({"set", "127.0.49.4", "device.ip=127.0.49.5"});
    EXPECT_EQ(text.lines().first(), "127.0.49.4 -> 127.0.49.5 ok commands=5 changed");
}

TEST(Readdress, ADeviceThatFallsSilentIsFollowedToo) {
    // Answers the query and command 1, then nothing more on that connection.
    ScriptedDevice silent("127.0.49.6", [](int index, const QByteArray&, const auto& replies) {
        return index < 2 ? ScriptedDevice::AsIs(replies) : std::vector<Piece>{};
    });
    Devices devices;
    DeviceFleet& there = devices.Add({"127.0.49.7"});
    there.device(QHostAddress("127.0.49.7"))->working().ip = quillet::test::Ip(127, 0, 49, 7);
    const auto r = RunCtl({"set", "127.0.49.6", "device.ip=127.0.49.7", "--reply-timeout", "0.3"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(r.lines().first(), "127.0.49.6 -> 127.0.49.7 ok commands=5 changed");
    EXPECT_EQ(silent.codes(), (QList<int>{18, 1, 18}));
    EXPECT_EQ(devices.Codes("127.0.49.7"), (QList<int>{18, 17}));
    EXPECT_EQ(devices.StateFile("127.0.49.7").ip, quillet::test::Ip(127, 0, 49, 7));
}

TEST(Readdress, ADeviceNotFoundAtItsNewAddressIsNamedWithTheCommandToStoreIt) {
    Devices devices;
    EmulatorOptions gone;
    gone.closeAfter = 2;  // the query and command 1; nothing listens on the new address
    devices.Add({"127.0.49.8"}, gone);
    const auto r = RunCtl({"set", "127.0.49.8", "device.ip=127.0.49.9"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lines().first(),
              "127.0.49.8 -> 127.0.49.9 failed commands=3 step=reconnect: connection refused at "
              "127.0.49.9; the device is probably at 127.0.49.9 now; changes sent but not "
              "stored; run: quillet-ctl store 127.0.49.9");
    // It works with its new IP meanwhile, so a second run has another to try.
    const auto json = RunCtl({"set", "127.0.49.8", "device.ip=127.0.49.10", "--json"});
    const QJsonObject d = json.devices()["127.0.49.8"];
    EXPECT_EQ(d["new_address"], "127.0.49.10");
    EXPECT_EQ(d["unstored"], true);
    EXPECT_EQ(d["failure"]["step"], "reconnect");
    EXPECT_EQ(devices.Stored("127.0.49.8"), EmulatorState::Factory());
}

// A device that echoes command 1 and then reports it failed (226) may work with the new IP all
// the same, and move to it as a real one may: the advice names where it went.
TEST(Readdress, ADeviceThatReportsCommand1FailedIsLookedForAtItsNewAddress) {
    Devices devices;
    EmulatorOptions moving;
    moving.moveOnIp = true;
    moving.failChanges = true;
    devices.Add({"127.0.49.11"}, moving);
    const auto r = RunCtl({"set", "127.0.49.11", "device.ip=127.0.49.12"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.lines().first().startsWith("127.0.49.11 -> 127.0.49.12 failed commands="))
        << r.out.toStdString();
    EXPECT_TRUE(r.lines().first().endsWith(
        " step=set-ip: the device reported a failure (226); the device is probably at "
        "127.0.49.12 now; changes sent but not stored; run: quillet-ctl store 127.0.49.12"))
        << r.out.toStdString();
    EXPECT_FALSE(devices.Codes("127.0.49.11").contains(17)) << "a failed change was confirmed";

    const auto json = RunCtl({"store", "127.0.49.12", "--json"});
    EXPECT_EQ(json.code, 0) << "the advice works: " << json.out.toStdString();
    EXPECT_EQ(devices.StateFile("127.0.49.11").ip, quillet::test::Ip(127, 0, 49, 12));
}

// The short three-channel block shows neither channels 4 to 8 nor any serial settings: apply
// refuses to send what it cannot verify, unless asked, and then says so every time.
TEST(ShortBlock, FieldsTheDeviceDoesNotReportAreSentOnlyUnverified) {
    Devices devices;
    EmulatorOptions shortBlock;
    shortBlock.shortBlock = true;
    devices.Add({"127.0.48.41"}, shortBlock);
    devices.Write("site.json", R"({"channels": [
        {"channel": 1, "local_port": 4001,
         "serial": {"baud": 115200, "data_bits": 8, "parity": "none", "stop_bits": 1}},
        {"channel": 5, "local_port": 4005}]})");
    const QString file = devices.File("site.json");
    const QString check =
        "127.0.48.41 failed commands=1 step=check: the device does not report channel.1.serial, "
        "channel.5.local_port, so nothing can verify them; --unverified sends them anyway, and "
        "every run again";

    const auto refused = RunCtl({"apply", file, "127.0.48.41"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.lines().first(), check);
    // The dry run predicts it.
    const auto dry = RunCtl({"apply", file, "127.0.48.41", "--dry-run"});
    EXPECT_EQ(dry.code, 1);
    EXPECT_EQ(dry.lines().first(), check);
    EXPECT_EQ(devices.Codes("127.0.48.41"), (QList<int>{18, 18}));

    const auto dryUnverified = RunCtl({"apply", file, "127.0.48.41", "--dry-run", "--unverified"});
    EXPECT_EQ(dryUnverified.code, 0);
    EXPECT_EQ(dryUnverified.lines()[6],
              "  unverified: channel.1.serial, channel.5.local_port (the device does not report "
              "them; every run sends them again)");

    const QString ok =
        "127.0.48.41 ok commands=6 changed; unverified: channel.1.serial, channel.5.local_port "
        "(the device does not report them; every run sends them again)";
    const QList<int> sent = {18, 2, 4, 2, 18, 17};
    const auto first = RunCtl({"apply", file, "127.0.48.41", "--unverified"});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.lines().first(), ok);
    EXPECT_EQ(devices.Codes("127.0.48.41").mid(3), sent);
    const EmulatorState stored = devices.StateFile("127.0.48.41");
    EXPECT_EQ(stored.channels[0].serial, 0x28);  // 115200 baud, 8 data bits, no parity, 1 stop
    EXPECT_EQ(stored.channels[4].localPort, 4005);

    // Channel 1's local port is seen to be right; the rest goes again.
    const auto second = RunCtl({"apply", file, "127.0.48.41", "--unverified", "--json"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(devices.Codes("127.0.48.41").mid(9), (QList<int>{18, 4, 2, 18, 17}));
    const QJsonObject d = second.devices()["127.0.48.41"];
    EXPECT_EQ(d["unverified"], (QJsonArray{"channel.1.serial.baud", "channel.1.serial.data_bits",
                                           "channel.1.serial.parity", "channel.1.serial.stop_bits",
                                           "channel.5.local_port"}));
    EXPECT_EQ(d["changed"], true);
}
