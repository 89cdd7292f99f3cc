// The emulator's replies decoded by the tool's own reply assembler, on real loopback streams cut
// into reads of at most 200 bytes: the two independent sides of the protocol must agree, also
// when the device writes in small pieces, mixes in garbage or adds unsolicited frames.

#include <gtest/gtest.h>

#include "emulator/DeviceEmulator.h"
#include "emulator_test_support.h"
#include "link/CommandFrame.h"
#include "link/ReplyParser.h"
#include "support/wait.h"

namespace {

// Every output of the link as one line of text, in order.
class TextOutput : public LinkOutput {
  public:
    void ShowLogEntry(const QString& body, bool fromHistory) override {
        events << (fromHistory ? "history " : "log ") + body;
    }
    void SetStatusText(const QString& text) override { events << "status " + text; }
    void PostNotice(NoticeKind kind, int channel) override {
        events << QStringLiteral("notice %1 %2").arg(kind).arg(channel);
    }
    void SetMacText(const QString& text) override { events << "mac " + text; }

    QStringList events;
};

// The tool's side of one connection: its command buffer, assembler and live record.
struct ToolSide {
    ToolSide() { values.macToSet[0] = 0x50; }

    bool Connect(const QString& address) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            uint8_t recvArea[RECV_AREA_SIZE];
            qint64 n = 0;
            while ((n = socket.read(reinterpret_cast<char*>(recvArea), RECV_AREA_SIZE)) > 0) {
                ParseReplies(assembler, recvArea, static_cast<int32_t>(n), ctx);
            }
        });
        socket.connectToHost(QHostAddress(address), DEVICE_PORT);
        return quillet::test::WaitFor(
            [&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000);
    }

    void Send(int code, unsigned channelIndex = 0) {
        ASSERT_TRUE(BuildCommand(code, channelIndex, values, cmdBuf, cmdLen, message, out));
        socket.write(reinterpret_cast<const char*>(cmdBuf), cmdLen);
    }

    bool WaitForEvent(const QString& event) {
        return quillet::test::WaitFor([&] { return out.events.contains(event); }, 5000);
    }

    QTcpSocket socket;
    CommandValues values;
    uint8_t cmdBuf[CMD_BUF_SIZE] = {};
    int32_t cmdLen = 0;
    DeviceConfig live;
    DeviceConfig history;
    uint8_t historyView = 0;
    QString message;
    TextOutput out;
    ReplyAssembler assembler;
    ReplyContext ctx{live, history, historyView, message, out};
};

// Within one read the link shows only the last log entry, status text and MAC text, so which of
// the earlier ones appear depends on how the stream was cut into reads. Checks each kind on its
// own (they are separate controls on the page): every notice in order, and for the others an
// ordered selection of the expected ones that ends with the last one expected.
void ExpectShown(const QStringList& events, const QStringList& expected) {
    for (const char* kind : {"notice ", "log ", "history ", "status ", "mac "}) {
        SCOPED_TRACE(kind);
        const auto ofKind = [&](const QStringList& list) {
            QStringList out;
            for (const QString& e : list)
                if (e.startsWith(QLatin1String(kind))) out << e;
            return out;
        };
        const QStringList got = ofKind(events);
        const QStringList want = ofKind(expected);
        if (QLatin1String(kind) == QLatin1String("notice ") || want.isEmpty()) {
            EXPECT_EQ(got, want);
            continue;
        }
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(got.last(), want.last());
        qsizetype at = 0;
        for (const QString& e : got) {
            while (at < want.size() && want[at] != e) ++at;
            EXPECT_LT(at, want.size()) << e.toStdString() << " out of order or not expected";
            ++at;
        }
    }
}

struct StreamShape {
    const char* name;
    EmulatorOptions options;
};

EmulatorOptions Shape(int chunk, bool garbage, int delayMs = 0, bool chipId = false,
                      bool ack = false) {
    EmulatorOptions o;
    o.chunk = chunk;
    o.garbage = garbage;
    o.seed = 3;
    o.delayMs = delayMs;
    o.chipId = chipId;
    o.ack = ack;
    return o;
}

const StreamShape kShapes[] = {
    {"Whole", Shape(0, false)},
    {"BytePieces", Shape(1, false)},
    {"SevenBytePieces", Shape(7, false)},
    {"Garbage", Shape(0, true)},
    {"GarbageInFiveBytePieces", Shape(5, true)},
    {"DelayedWithChipIdAndAcks", Shape(0, false, 20, true, true)},
    {"EverythingAtOnce", Shape(3, true, 10, true, true)},
};

class LinkDecode : public testing::TestWithParam<int> {};

// 127.0.1.150 onwards: one address per test case.

TEST_P(LinkDecode, EveryReplyIsDecodedWhateverTheStreamShape) {
    const StreamShape& shape = kShapes[GetParam()];
    const QString address = QStringLiteral("127.0.1.%1").arg(150 + GetParam());
    DeviceEmulator device(shape.options);
    ASSERT_TRUE(device.listen(QHostAddress(address)));
    ToolSide tool;
    ASSERT_TRUE(tool.Connect(address));

    tool.values.deviceIp = 0x0A000005;
    tool.values.mask = 0xFF000000;
    tool.values.gateway = 0x0A000001;
    tool.values.localPort[2] = 4321;
    tool.values.remotePort[0] = 80;
    tool.values.baudCode[1] = 8;
    tool.values.dataSel[1] = 1;
    tool.values.paritySel[1] = 2;
    tool.values.remoteIp[7] = 0x0A010203;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::copy(std::begin(mac), std::end(mac), tool.values.macToSet);
    for (int code : {CMD_SET_IP, CMD_SET_LOCAL_PORT}) tool.Send(code, 2);
    tool.Send(CMD_SET_REMOTE_PORT, 0);
    tool.Send(CMD_SET_SERIAL, 1);
    tool.Send(CMD_SET_REMOTE_IP, 7);
    for (int code : {CMD_QUERY_MAC, CMD_SET_MAC, CMD_QUERY_MAC, CMD_QUERY_CONFIG}) tool.Send(code);

    QStringList expected = {
        "log 设备的IP设置如下：\r\n\r\n  IP(10.0.0.5) Mask(255.0.0.0) Gate(10.0.0.1)",
        "notice 0 3",
        "log 本地端口修改为4321(网络端口3)",
        "notice 1 1",
        "log 远端端口修改为80(网络端口1)",
        "notice 3 2",
        "log 网络端口2参数修改为\r\n波特率115200，数据位8，停止位1，偶校验",
        "notice 2 8",
        "log 网络端口8的远端IP地址修改为：\r\n\r\n  IP(10.1.2.3)",
        "mac 04-A1-B2-C3-D4-E5",
        "status MAC地址修改成功",
        "mac 50-6B-02-0D-A1-F3",
    };
    if (shape.options.chipId) {
        expected.prepend("log CPU ID: 0X 51 4C 54 38 43 48 00 01 20 24 06 15");
    }
    // The configuration query goes last, and its report is the last entry.
    ASSERT_TRUE(quillet::test::WaitFor(
        [&] {
            return !tool.out.events.isEmpty() &&
                   tool.out.events.last().startsWith(QLatin1String("log \r\n IP:"));
        },
        5000))
        << tool.out.events.join(" | ").toStdString();
    EXPECT_EQ(tool.out.events.last(), "log " + ConfigReportText(tool.live));
    ExpectShown(tool.out.events, expected + QStringList{tool.out.events.last()});

    // The block carried the factory configuration with the changes above.
    const DeviceConfig& live = tool.live;
    EXPECT_EQ(live.deviceIp, 0x0A000005u);
    EXPECT_EQ(live.netmask, 0xFF000000u);
    EXPECT_EQ(live.gateway, 0x0A000001u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(live.localPort[i], i == 2 ? 4321u : 10001u + i);
        EXPECT_EQ(live.remotePort[i], i == 0 ? 80u : 20001u + i);
        EXPECT_EQ(live.remoteIp[i], i == 7 ? 0x0A010203u : 0xC0A801DEu);
        EXPECT_EQ(live.workMode[i], static_cast<uint32_t>(i % 2));
        EXPECT_EQ(live.baudRate[i], i == 1 ? 115200 : 9600);
        EXPECT_EQ(live.dataBits[i], 8);
        EXPECT_EQ(live.parity[i], i == 1 ? 2 : 0);
        EXPECT_EQ(live.stopBits[i], 1);
    }
    EXPECT_TRUE(std::equal(std::begin(mac), std::end(mac), live.mac));
}

INSTANTIATE_TEST_SUITE_P(Shapes, LinkDecode,
                         testing::Range(0, static_cast<int>(std::size(kShapes))),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kShapes[info.param].name);
                         });

TEST(LinkDecodeOptions, ShortBlockFillsThreeChannels) {
    EmulatorOptions o;
    o.shortBlock = true;
    o.chunk = 9;
    DeviceEmulator device(o);
    device.working().channels[0].workMode = 1;
    device.working().channels[2].localPort = 555;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.170")));
    ToolSide tool;
    ASSERT_TRUE(tool.Connect("127.0.1.170"));
    tool.Send(CMD_CONFIRM_CONFIG);
    ASSERT_TRUE(quillet::test::WaitFor([&] { return !tool.out.events.isEmpty(); }, 5000));

    const DeviceConfig& live = tool.live;
    EXPECT_EQ(live.deviceIp, 0xC0A801C8u);
    const uint32_t localPorts[8] = {10001, 10002, 555, 0, 0, 0, 0, 0};
    const uint32_t remotePorts[8] = {20001, 20002, 20003, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(live.localPort[i], localPorts[i]);
        EXPECT_EQ(live.remotePort[i], remotePorts[i]);
        EXPECT_EQ(live.remoteIp[i], i < 3 ? 0xC0A801DEu : 0u);
        EXPECT_EQ(live.workMode[i], i < 3 ? 1u : 0u);
        EXPECT_EQ(live.baudRate[i], 0) << "the short block carries no serial settings";
    }
}

TEST(LinkDecodeOptions, FailuresReachTheStatusLine) {
    EmulatorOptions o;
    o.failChanges = true;
    o.macFail = true;
    o.garbage = true;
    DeviceEmulator device(o);
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.171")));
    ToolSide tool;
    ASSERT_TRUE(tool.Connect("127.0.1.171"));
    tool.values.localPort[0] = 10001;
    // One command at a time, each answer waited for, so that no two status texts share a read.
    tool.Send(CMD_SET_LOCAL_PORT, 0);
    ASSERT_TRUE(tool.WaitForEvent("status 设备配置失败！"));
    tool.Send(CMD_SET_MAC);
    ASSERT_TRUE(tool.WaitForEvent("status MAC地址修改失败"));
    // A channel the tool never builds: answered with the failure notice alone.
    tool.socket.write(QByteArray::fromHex("FA FB 02 03 09 27 11 00 00 FC FD"));
    ASSERT_TRUE(quillet::test::WaitFor(
        [&] { return tool.out.events.last() == "status 设备配置失败！"; }, 5000));
    ExpectShown(tool.out.events,
                {"notice 0 1", "log 本地端口修改为10001(网络端口1)", "status 设备配置失败！",
                 "status MAC地址修改失败", "status 设备配置失败！"});
    EXPECT_EQ(tool.out.events.count("status 设备配置失败！"), 2);
}

}  // namespace
