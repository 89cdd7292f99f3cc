// The connect button and the connection's life, against the emulated device on 127.0.3.1-19.

#include <QFile>

#include "device_fixture.h"
#include "link/connection/MySoc.h"
#include "support/full_listener.h"

namespace {

// Presses the page's buttons and checks what the page shows and holds as a connection is made,
// refused, lost or dropped. The result of a connect arrives through the event loop, so a check
// straight after a press sees the pending state, while WaitFor runs until the outcome shows. The
// status line, m_bConnected, m_pSocket and the look of the controls are checked separately because
// they can disagree, as after a failed send. A device has to be started before the press that
// connects to it.
class ConnectionTest : public DeviceTest {};

TEST_F(ConnectionTest, ConnectShowsTheTargetAndTheConnectedLook) {
    StartDevice("127.0.3.1");
    StartPage();
    SetAddress(1188, HostOrder("127.0.3.1"));
    Press(1171);
    EXPECT_EQ(Status(), QString()) << "nothing changes while the connect is pending";
    ExpectDisconnectedLook();
    ASSERT_TRUE(WaitFor([&] { return m_page->m_bConnected; }));
    EXPECT_EQ(Status(), QStringLiteral("建立了到127.0.3.1的连接."));
    ExpectConnectedLook();
}

TEST_F(ConnectionTest, RefusedConnectShowsFailureAndStaysDisconnected) {
    StartPage();  // nothing listens on 127.0.3.2
    SetAddress(1188, HostOrder("127.0.3.2"));
    Press(1171);
    // The status line starts empty, so the first text to appear marks the end of the attempt.
    ASSERT_TRUE(WaitFor([&] { return !Status().isEmpty(); }));
    EXPECT_EQ(Status(), QStringLiteral("连接设备127.0.3.2失败！"));
    EXPECT_EQ(m_page->m_pSocket, nullptr);
    ExpectDisconnectedLook();
}

TEST_F(ConnectionTest, UnansweredConnectTimesOutLikeAFailedOne) {
    // The full listener neither accepts nor refuses, which leaves the timeout as the only way for
    // the attempt to end.
    quillet::test::FullListener device("127.0.61.2", DEVICE_PORT);
    ASSERT_TRUE(device.full());
    ScopedConnectTimeoutForTesting timeout(300);
    StartPage();
    SetAddress(1188, HostOrder("127.0.61.2"));
    Press(1171);
    // 150 is half the timeout of 300 set above, so the next checks still run during the attempt.
    Settle(150);
    EXPECT_EQ(Status(), QString()) << "nothing changes while the connect is pending";
    EXPECT_NE(m_page->m_pSocket, nullptr);
    ExpectDisconnectedLook();
    EXPECT_TRUE(WaitFor([&] { return !Status().isEmpty(); }));
    EXPECT_EQ(Status(), QStringLiteral("连接设备127.0.61.2失败！"));
    EXPECT_EQ(m_page->m_pSocket, nullptr);
    ExpectDisconnectedLook();
}

TEST_F(ConnectionTest, DeviceClosingShowsItsTextAndTheDisconnectedLook) {
    EmulatorOptions options;
    // The device closes after one answer, so the single press of 1204 brings both the reply and
    // the close.
    options.closeAfter = 1;
    StartDevice("127.0.3.3", options);
    Connect("127.0.3.3");
    Press(1204);
    ASSERT_TRUE(WaitFor([&] { return Status() == QStringLiteral("设备127.0.3.3已关闭."); }));
    EXPECT_TRUE(Log().contains(QStringLiteral("1号通道配置:")))
        << "the reply before the close is shown";
    EXPECT_FALSE(m_page->m_bConnected);
    EXPECT_EQ(m_page->m_pSocket, nullptr);
    ExpectDisconnectedLook();
}

TEST_F(ConnectionTest, UserDisconnectShowsOneTextAndNothingFollows) {
    DeviceEmulator& device = StartDevice("127.0.3.4");
    bool deviceSawClose = false;
    QObject::connect(&device, &DeviceEmulator::clientDisconnected, [&] { deviceSawClose = true; });
    Connect("127.0.3.4");
    Press(1171);
    // Read without waiting: the page updates itself within the press, before the device notices.
    EXPECT_EQ(Status(), QStringLiteral("断开到设备的连接"));
    ExpectDisconnectedLook();
    EXPECT_TRUE(WaitFor([&] { return deviceSawClose; }));
    Settle();
    EXPECT_EQ(Status(), QStringLiteral("断开到设备的连接")) << "no close message follows";
}

TEST_F(ConnectionTest, PressWhileConnectingStartsOverWithOneOutcome) {
    StartDevice("127.0.3.5");
    StartPage();
    SetAddress(1188, HostOrder("127.0.3.5"));
    Press(1171);
    Press(1171);  // still connecting: the first attempt is abandoned
    EXPECT_NE(m_page->m_pSocket, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_page->m_bConnected; }));
    // Gives the abandoned attempt time to report; a late result from it would replace the status
    // text or the look.
    Settle();
    EXPECT_EQ(Status(), QStringLiteral("建立了到127.0.3.5的连接."));
    ExpectConnectedLook();
}

TEST_F(ConnectionTest, FailedSendOrphansThePageUntilTheNextPress) {
    StartDevice("127.0.3.6");
    Connect("127.0.3.6");
    // Closing the socket directly bypasses the page, which finds out only when the next send
    // fails.
    m_page->m_pSocket->Close();  // the socket dies without a word
    Press(1204);
    EXPECT_EQ(Status(), QStringLiteral("下发命令失败，设备可能已关闭！"));
    EXPECT_EQ(m_page->m_pSocket, nullptr);
    // The failed send drops the socket but leaves the controls as they were, so the look alone
    // doesn't prove a live connection.
    ExpectConnectedLook();

    // A known text exposes any later write to the status line.
    m_page->SetStatusText(QStringLiteral("marker"));
    Press(1202);
    Press(1208);
    EXPECT_EQ(Status(), QStringLiteral("marker")) << "later presses send and show nothing";
    Press(1207);
    EXPECT_TRUE(QFile::exists(m_dir.filePath("users.dat"))) << "confirm still saves the history";
    // Runs after 1207 because it loads the record that press saved.
    Press(1205);
    EXPECT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("加载上次历史配置信息")); }));

    // With the socket already gone, this press still counts as a disconnect, not as a new connect.
    Press(1171);
    EXPECT_EQ(Status(), QStringLiteral("断开到设备的连接"));
    ExpectDisconnectedLook();
    EXPECT_FALSE(m_page->m_bConnected);
}

TEST_F(ConnectionTest, NewConnectionStartsWithAnEmptyAssembler) {
    DeviceEmulator& device = StartDevice("127.0.3.7");
    Connect("127.0.3.7");
    device.sendRaw(QByteArray::fromHex("FA FB 22"));  // a frame start that never completes
    ASSERT_TRUE(WaitFor([&] { return m_page->m_Replies.m_nHeld == 3; }));
    m_device->close();
    ASSERT_TRUE(WaitFor([&] { return !m_page->m_bConnected; }));

    StartDevice("127.0.3.7");
    Connect("127.0.3.7");
    EXPECT_EQ(m_page->m_Replies.m_nHeld, 0);
    EXPECT_EQ(m_page->m_pSocket->m_nRecvLen, 200);
    // A real reply proves the point: three leftover bytes in front of it would spoil its parsing.
    Press(1208);
    ASSERT_TRUE(
        WaitFor([&] { return Log().contains(QStringLiteral("本地端口修改为10001(网络端口1)")); }));
}

TEST_F(ConnectionTest, EveryPressOfConnectClearsTheLiveRecord) {
    StartDevice("127.0.3.8");
    Connect("127.0.3.8");
    Press(1204);
    // Waiting for 10001 shows the record was filled, so the zero after the next press can only
    // come from clearing.
    ASSERT_TRUE(WaitFor([&] { return m_page->m_LiveConfig.localPort[0] == 10001; }));
    Press(1171);
    EXPECT_EQ(m_page->m_LiveConfig.localPort[0], 0u);
    EXPECT_EQ(m_page->m_LiveConfig.deviceIp, 0u);
}

TEST_F(ConnectionTest, DestroyingThePageWhileConnectedClosesTheConnection) {
    DeviceEmulator& device = StartDevice("127.0.3.9");
    bool deviceSawClose = false;
    QObject::connect(&device, &DeviceEmulator::clientDisconnected, [&] { deviceSawClose = true; });
    Connect("127.0.3.9");
    // The fixture still owns the device, which outlives the page and can report the close.
    m_page.reset();
    EXPECT_TRUE(WaitFor([&] { return deviceSawClose; }));
}

}  // namespace
