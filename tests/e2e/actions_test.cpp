// Every button against the emulated device: the exact frame the device receives and what its
// reply shows. Addresses 127.0.3.20-59.

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>

#include "device_fixture.h"
#include "link/Codecs.h"
#include "link/History.h"
#include "platform/IPAddressCtrl.h"

namespace {

// One row is one press. An empty logBody or status makes the test skip that check, while frame and
// notices are compared in every row, so an empty notices list demands that no notice arrives.
struct ButtonCase {
    const char* name;
    const char* address;
    std::function<void(DeviceTest&)> enter;  // what the operator types first
    int button;
    QByteArray frame;
    QString logBody;  // the log's text after its header line, or empty
    QString status;   // expected status text, or empty for "unchanged"
    // The first number is the kind of change (0 local port, 1 remote port, 2 remote address, 3
    // serial settings) and the second the channel counted from 1.
    std::vector<std::pair<WPARAM, LPARAM>> notices;
};

// GoogleTest finds this overload by the argument's type and prints the name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface rather than TestWithParam, because DeviceTest already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class ButtonTest : public DeviceTest, public ::testing::WithParamInterface<ButtonCase> {};

// Lets a table row's lambda type into an edit through the DeviceTest it is handed. The cast is
// unchecked, so the id must be that of a QLineEdit.
struct Enter {
    static void Text(DeviceTest& t, int id, const char* text) {
        static_cast<QLineEdit*>(t.Control(id))->setText(QString::fromUtf8(text));
    }
};

const QString kReplyHeader = QStringLiteral(" 收到设备应答信息 ---------------->\n");

TEST_P(ButtonTest, SendsItsFrameAndShowsTheReply) {
    const ButtonCase& c = GetParam();
    StartDevice(c.address);
    Connect(c.address);
    // A known text replaces the one left by connecting, so a status that a row expects can only
    // come from this press.
    m_page->SetStatusText(QStringLiteral("before"));
    if (c.enter) c.enter(*this);
    Press(c.button);
    EXPECT_EQ(NextFrame().toHex(' '), c.frame.toHex(' '));
    if (!c.logBody.isEmpty()) {
        // The reply arrives through the event loop, so the body is compared only once its header
        // is in the log.
        ASSERT_TRUE(WaitFor([&] { return Log().contains(kReplyHeader); }));
        // Everything after the first line break must match exactly; text before the header on its
        // own line is not compared.
        EXPECT_EQ(Log().mid(Log().indexOf('\n') + 1), c.logBody);
    }
    if (!c.status.isEmpty()) {
        EXPECT_TRUE(WaitFor([&] { return Status() == c.status; })) << Status().toStdString();
    }
    // Gives late notices time to arrive, so that a surplus one fails the comparison as well as a
    // missing one.
    Settle(50);
    EXPECT_EQ(m_host->m_notices, c.notices);
}

// The byte after the command is the payload length, and ports and addresses go high byte first: in
// 02 03 01 27 11 the three bytes are channel 1 and 0x2711 = 10001. The channel buttons run in
// fours from 1208, in the order of the notice kinds: 1237 = 1208 + 4 * 7 + 1 is channel 8, kind 1,
// hence the notice {1, 8}. The blanks around 20008 show that a port is accepted with space on
// either side.
const ButtonCase kButtons[] = {
    {"QueryMac",
     "127.0.3.20",
     {},
     1202,
     QByteArray::fromHex("FA FB 41 01 06 00 00 FC FD"),
     {},
     {},
     {}},
    {"ModifyIp",
     "127.0.3.21",
     {},
     1201,
     QByteArray::fromHex("FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD"),
     QStringLiteral(
         "设备的IP设置如下：\n\n  IP(192.168.1.200) Mask(255.255.255.0) Gate(192.168.1.1)"),
     {},
     {}},
    {"LocalPortChannel1",
     "127.0.3.22",
     {},
     1208,
     QByteArray::fromHex("FA FB 02 03 01 27 11 00 00 FC FD"),
     QStringLiteral("本地端口修改为10001(网络端口1)"),
     {},
     {{0, 1}}},
    {"RemotePortChannel8",
     "127.0.3.23",
     [](DeviceTest& t) { Enter::Text(t, 1187, " 20008 "); },
     1237,
     QByteArray::fromHex("FA FB 03 03 08 4E 28 00 00 FC FD"),
     QStringLiteral("远端端口修改为20008(网络端口8)"),
     {},
     {{1, 8}}},
    {"RemoteIpChannel3",
     "127.0.3.24",
     {},
     1218,
     QByteArray::fromHex("FA FB 05 05 03 C0 A8 01 DE 00 00 FC FD"),
     QStringLiteral("网络端口3的远端IP地址修改为：\n\n  IP(192.168.1.222)"),
     {},
     {{2, 3}}},
    {"SerialChannel2",
     "127.0.3.25",
     {},
     1215,
     QByteArray::fromHex("FA FB 04 02 02 24 00 00 FC FD"),
     QStringLiteral("网络端口2参数修改为\n波特率9600，数据位8，停止位1，无校验"),
     {},
     {{3, 2}}},
    {"SerialChannel5EvenParity",
     "127.0.3.26",
     [](DeviceTest& t) {
         // Only baud rate and parity are chosen here; the data and stop bits keep the page's
         // initial choice, which the log line reports as 8 and 1.
         static_cast<QComboBox*>(t.Control(1256))->setCurrentIndex(7);  // 115200
         static_cast<QComboBox*>(t.Control(1258))->setCurrentIndex(2);  // even
     },
     1227,
     QByteArray::fromHex("FA FB 04 02 05 A8 00 00 FC FD"),
     QStringLiteral("网络端口5参数修改为\n波特率115200，数据位8，停止位1，偶校验"),
     {},
     {{3, 5}}},
    {"ModifyMac",
     "127.0.3.27",
     [](DeviceTest& t) { Enter::Text(t, 1200, "50-6B-02-0D-A1-F3"); },
     1203,
     QByteArray::fromHex("FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD"),
     {},
     QStringLiteral("MAC地址修改成功"),
     {}},
    {"PortOf65535",
     "127.0.3.28",
     [](DeviceTest& t) { Enter::Text(t, 1172, "65535"); },
     1208,
     QByteArray::fromHex("FA FB 02 03 01 FF FF 00 00 FC FD"),
     QStringLiteral("本地端口修改为65535(网络端口1)"),
     {},
     {{0, 1}}},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Buttons, ButtonTest, ::testing::ValuesIn(kButtons),
                         [](const auto& info) { return std::string(info.param.name); });

class ActionTest : public DeviceTest {};

TEST_F(ActionTest, QueryConfigShowsTheReportAndQueryMacLoadsOnlyTheMacText) {
    StartDevice("127.0.3.30");
    Connect("127.0.3.30");
    Press(1204);
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    // Channel 8's heading belongs to the last channel, so waiting for it lets the checks below
    // look at the whole report.
    ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("8号通道配置:")); }));
    EXPECT_TRUE(Log().contains(kReplyHeader));
    EXPECT_TRUE(Log().contains(
        QStringLiteral("\n IP:192.168.1.200\n Mask:255.255.255.0\n Gate:192.168.1.1\n")));
    EXPECT_TRUE(
        Log().contains(QStringLiteral("2号通道配置:\n  本地端口号10002,   端口处于客户端工作模式\n "
                                      " 远端IP地址设置  192.168.1.222 : 20002\n"
                                      "  UART串口配置: 波特率 9600, 数据位 8, 停止位1, 无校验\n")));

    // Text typed and not yet sent survives the reply; only the MAC text is loaded.
    SetText(1174, QStringLiteral("12345"));
    // Taken before the press, to compare with the log once the MAC reply has been handled.
    const QString log = Log();
    Press(1202);
    // The MAC text is the sign that the reply was processed; without this wait the two checks
    // after it would pass before anything had happened.
    ASSERT_TRUE(WaitFor([&] { return Text(1200) == QStringLiteral("04-A1-B2-C3-D4-E5"); }));
    EXPECT_EQ(Text(1174), QStringLiteral("12345"));
    EXPECT_EQ(Log(), log) << "the MAC reply is not logged";
}

// Three bad texts with two presses each give six message boxes and no frame. Boxes 0 and 1 belong
// to 70000, which is a number out of range, and boxes 2 and 3 to 12a, which is no number and gets
// the other message.
TEST_F(ActionTest, InvalidPortSendsNothing) {
    StartDevice("127.0.3.31");
    Connect("127.0.3.31");
    for (const char* text : {"70000", "12a", ""}) {
        SetText(1176, QString::fromLatin1(text));
        Press(1208);  // channel 1's button: the exchange still fails at channel 3's edit
        Press(1216);
    }
    Settle();
    EXPECT_TRUE(m_frames.empty());
    ASSERT_EQ(m_boxes.size(), 6u);
    EXPECT_EQ(m_boxes[0], QStringLiteral("请输入一个介于 0 和 65535 之间的整数。"));
    EXPECT_EQ(m_boxes[2], QStringLiteral("请输入一个正整数。"));
}

// The first byte must be a multiple of 4 and not zero: 0x51 = 81 fails with its own message, 0x50
// = 80 passes, and 00 gets the general one. A missing byte, a digit that is not hexadecimal and a
// trailing letter are refused too.
TEST_F(ActionTest, MacChecksSendNothingAndSayWhy) {
    StartDevice("127.0.3.32");
    Connect("127.0.3.32");
    const std::pair<const char*, const char*> cases[] = {
        {"51-6B-02-0D-A1-F3", "MAC地址第一个字段应整除4"},
        {"00-6B-02-0D-A1-F3", "MAC地址输入有误"},
        {"50-6B-02-0D-A1", "MAC地址输入有误"},
        {"5G-6B-02-0D-A1-F3", "MAC地址输入有误"},
        {"50-6B-02-0D-A1-F3x", "MAC地址输入有误"},
    };
    for (const auto& [text, message] : cases) {
        SetText(1200, QString::fromLatin1(text));
        // Four cases in a row expect the same message, so the text is cleared to keep an earlier
        // one from satisfying a later check.
        m_page->SetStatusText({});
        Press(1203);
        EXPECT_EQ(Status(), QString::fromUtf8(message)) << text;
    }
    // Colons are accepted as separators, and so is a trailing blank.
    SetText(1200, QStringLiteral("50:6B:02:0D:A1:F3 "));
    Press(1203);
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD"));
    // NextFrame leaves the frame in m_frames, so a count of one covers the whole test: the five
    // refused presses sent nothing.
    EXPECT_EQ(m_frames.size(), 1u);
}

// The checks run in the order baud rate, data bits, parity, stop bits, and each step repairs one
// choice and breaks the next. The first two failures open a message box, the last two only set the
// status text.
TEST_F(ActionTest, SerialChecksRunInOrderAndKeepWhatWasStored) {
    StartDevice("127.0.3.33");
    Connect("127.0.3.33");
    auto combo = [this](int id) { return static_cast<QComboBox*>(Item(id)); };
    // Index -1 clears a combo box's selection.
    combo(1248)->setCurrentIndex(-1);  // channel 3 baud
    Press(1219);
    ASSERT_EQ(m_boxes, std::vector<QString>{QStringLiteral("请选择合适的波特率")});

    combo(1248)->setCurrentIndex(0);
    combo(1249)->setCurrentIndex(-1);
    Press(1219);
    EXPECT_EQ(m_boxes.back(), QStringLiteral("请选择合适的数据位"));
    // Index 2 is channel 3, and the first baud entry is stored as code 1.
    EXPECT_EQ(m_page->m_BaudCode[2], 1) << "a value stored before the failing check stays";

    combo(1249)->setCurrentIndex(0);
    combo(1250)->setCurrentIndex(-1);
    Press(1219);
    EXPECT_EQ(Status(), QStringLiteral("请选择合适的校验位"));

    combo(1250)->setCurrentIndex(1);
    combo(1251)->setCurrentIndex(-1);
    Press(1219);
    EXPECT_EQ(Status(), QStringLiteral("请选择合适的停止位"));
    // Still the two boxes from the baud rate and data bits checks.
    EXPECT_EQ(m_boxes.size(), 2u);
    Settle();
    EXPECT_TRUE(m_frames.empty());

    combo(1251)->setCurrentIndex(1);  // 1200 baud, 7 data bits, odd parity, 2 stop bits
    Press(1219);
    // The low digit of 0x51 is the baud code 1 checked above.
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 04 02 03 51 00 00 FC FD"));
}

TEST_F(ActionTest, ConfirmSavesTheHistoryThatTheNextPageStartsFrom) {
    StartDevice("127.0.3.34");
    Connect("127.0.3.34");
    Press(1204);
    // Channel 8's port shows that the reply has filled the live record before confirm is pressed.
    ASSERT_TRUE(WaitFor([&] { return m_page->m_LiveConfig.localPort[7] == 10008; }));
    SetAddress(1189, HostOrder("127.0.3.34"));
    Press(1207);
    // This is the frame of the earlier query; frames come back in the order they arrived, so it
    // has to be taken before the one confirm sends.
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"));

    QFile file(m_dir.filePath("users.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    ASSERT_EQ(image.size(), 284);
    EXPECT_EQ(image.mid(8, 12).toHex(' '), QByteArray("22 03 00 7f 00 ff ff ff 01 01 a8 c0"));
    // The port takes four bytes, low byte first: 0x00002711 = 10001.
    EXPECT_EQ(image.mid(60, 4).toHex(' '), QByteArray("11 27 00 00")) << "channel 1's local port";

    // The history query shows the stored record under its own header, and keeps doing so for
    // later configuration replies until the current configuration is queried.
    ASSERT_TRUE(WaitFor([&] { return Log().contains(kReplyHeader); }));
    Press(1205);
    EXPECT_TRUE(WaitFor([&] {
        return Log().contains(QStringLiteral(" 加载上次历史配置信息 ---------------->\n"));
    }));
    EXPECT_TRUE(Log().contains(QStringLiteral(" IP:127.0.3.34\n")));
    EXPECT_EQ(m_page->m_bHistoryView, 1);
    Press(1207);
    Settle();
    EXPECT_TRUE(Log().contains(QStringLiteral("加载上次历史配置信息"))) << "still the history";
    Press(1204);
    ASSERT_TRUE(WaitFor([&] { return Log().contains(kReplyHeader); }));
    EXPECT_TRUE(Log().contains(QStringLiteral(" IP:192.168.1.200\n")));

    // A new page takes its addresses from the file.
    m_page.reset();
    m_page = std::make_unique<CPages>();
    // The one saved address serves both as the connect target and as the device address.
    EXPECT_EQ(m_page->m_dwTargetAddr, HostOrder("127.0.3.34"));
    EXPECT_EQ(m_page->m_dwDeviceIP, HostOrder("127.0.3.34"));
}

TEST_F(ActionTest, HistoryQueryWithoutAFileSaysSo) {
    StartDevice("127.0.3.35");
    Connect("127.0.3.35");
    Press(1205);
    EXPECT_EQ(Status(), QStringLiteral("没有历史记录信息"));
    EXPECT_EQ(m_page->m_bHistoryView, 0);
}

// The bytes are 04, then month, day, hour, minute and second, with their decimal digits written as
// they stand: 06:07:09 UTC becomes 14:07:09, and the hour goes out as 0x14, not 0x0E. The leading
// 04 is a multiple of 4, so the text passes the check when 1203 sends it.
TEST_F(ActionTest, GeneratedMacComesFromTheClockAndLeavesOtherEditsAlone) {
    StartDevice("127.0.3.36");
    Connect("127.0.3.36");
    SetUtcClockForTesting([] {
        return QDateTime(QDate(2026, 3, 5), QTime(6, 7, 9), Qt::UTC);  // 14:07:09 UTC+8
    });
    SetText(1172, QStringLiteral("999"));
    Press(1272);
    EXPECT_EQ(Text(1200), QStringLiteral("04-03-05-14-07-09"));
    EXPECT_EQ(Text(1172), QStringLiteral("999"));
    Settle();
    EXPECT_TRUE(m_frames.empty()) << "nothing is sent";
    Press(1203);
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 43 06 04 03 05 14 07 09 00 00 FC FD"));
}

struct StreamCase {
    const char* name;
    const char* address;
    EmulatorOptions options;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamTest : public DeviceTest, public ::testing::WithParamInterface<StreamCase> {};

// The long report is followed by a second exchange, which succeeds only if the page is still in
// step with the byte stream after the first.
TEST_P(StreamTest, SplitDelayedAndGarbledRepliesAreShownWhole) {
    StartDevice(GetParam().address, GetParam().options);
    Connect(GetParam().address);
    Press(1204);
    ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("8号通道配置:")); }));
    EXPECT_EQ(m_page->m_LiveConfig.remotePort[7], 20008u);
    Press(1212);
    ASSERT_TRUE(
        WaitFor([&] { return Log().contains(QStringLiteral("本地端口修改为10002(网络端口2)")); }));
    EXPECT_TRUE(WaitFor([&] { return !m_host->m_notices.empty(); }));
}

// The arguments are positional, and options not listed here keep their defaults.
EmulatorOptions Options(int chunk, int delayMs, bool garbage, bool chipId, bool ack) {
    EmulatorOptions o;
    o.chunk = chunk;
    o.delayMs = delayMs;
    o.garbage = garbage;
    o.chipId = chipId;
    o.ack = ack;
    return o;
}

// With one-byte chunks even the two-byte frame start FA FB arrives in two pieces. The last row
// combines small chunks, a delay and all three flags.
const StreamCase kStreams[] = {
    {"OneByteChunks", "127.0.3.40", Options(1, 0, false, false, false)},
    {"SevenByteChunksDelayed", "127.0.3.41", Options(7, 30, false, false, false)},
    {"Garbage", "127.0.3.42", Options(0, 0, true, false, false)},
    {"EverythingAtOnce", "127.0.3.43", Options(3, 10, true, true, true)},
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The report is still printed up to channel 8 when the block carries three channels; the record
// holds 0 for a channel that was not sent.
TEST_F(ActionTest, DeviceFailureNoticeAndShortBlock) {
    EmulatorOptions options;
    options.failChanges = true;
    options.shortBlock = true;
    StartDevice("127.0.3.44", options);
    Connect("127.0.3.44");
    Press(1208);
    EXPECT_TRUE(WaitFor([&] { return Status() == QStringLiteral("设备配置失败！"); }));
    Press(1204);
    ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("8号通道配置:")); }));
    EXPECT_EQ(m_page->m_LiveConfig.localPort[2], 10003u);
    EXPECT_EQ(m_page->m_LiveConfig.localPort[3], 0u) << "the short block has three channels";
}

}  // namespace
