// The connection object over loopback: its messages, the reads of at most 200 bytes, the close
// after the last byte, and the shutdown when it is destroyed. Addresses 127.0.7.x and
// 127.0.80.10.

#include <gmock/gmock.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cerrno>
#include <memory>
#include <vector>

#include "link/DeviceConfig.h"
#include "link/connection/MySoc.h"
#include "support/addresses.h"
#include "support/full_listener.h"
#include "support/wait.h"

namespace {

// Drives a CMySoc against a real QTcpServer over loopback and checks the window messages it sends.
// StartConnection ties a socket to a RecordingWindow, whose log keeps every mapped message with a
// copy of the bytes that came with it, while DeviceSide plays the peer. Outcomes arrive through
// the event loop, so the tests call WaitFor or Settle before they look at the log. The socket
// holds raw pointers into the page, so each test declares the page first and it is destroyed last.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    QByteArray area;  // the receive area as the page saw it while handling the message
};

// Stands in for the page: records every message and what the receive area held at that moment.
class RecordingWindow : public CWnd {
  public:
    RecordingWindow() {
        AttachWindowHandle();
        for (UINT m : {WM_SOCK_CONNECTED, WM_SOCK_CLOSED, WM_SOCK_DATA, WM_SOCK_CONNECT_FAILED})
            MapMessage(m, [this, m](WPARAM w, LPARAM l) {
                // Only WM_SOCK_DATA carries a byte count in lParam. The connect messages carry the
                // port there, and copying 65530 bytes would run far past the 200-byte area. A
                // negative size would make QByteArray look for a terminating zero instead.
                const int n = m == WM_SOCK_DATA && l > 0 ? static_cast<int>(l) : 0;
                // QByteArray copies the bytes here, so a later read into the same area cannot
                // change what was logged.
                log.push_back({m, w, l, QByteArray(reinterpret_cast<const char*>(area), n)});
                return 0;
            });
    }
    uint8_t area[200] = {};
    std::vector<Received> log;
};

using quillet::test::HostOrder;
using quillet::test::Settle;
using quillet::test::WaitFor;

// The fields are filled in before Create and Connect, so they are in place when the first message
// is due. The result of Connect is not checked, since the outcome comes as a message. The page
// must outlive the returned socket.
std::unique_ptr<CMySoc> StartConnection(RecordingWindow& page, const char* target) {
    auto soc = std::make_unique<CMySoc>();
    // Must not exceed the size of RecordingWindow::area, which the socket fills.
    soc->m_nRecvLen = 200;
    soc->m_hOwner = page.GetSafeHwnd();
    soc->m_pRecvBuf = page.area;
    soc->m_dwTargetIP = HostOrder(target);
    soc->m_nPort = DEVICE_PORT;
    soc->m_strTarget = QString::fromLatin1(target);
    EXPECT_TRUE(soc->Create(0, CAsyncSocket::SOCK_STREAM, nullptr));
    soc->Connect(soc->m_strTarget, soc->m_nPort);
    return soc;
}

class DeviceSide {
  public:
    explicit DeviceSide(const char* address) {
        EXPECT_TRUE(server.listen(QHostAddress(QString::fromLatin1(address)), DEVICE_PORT));
    }
    // Gives nullptr if no connection came in time, so callers assert on the result. The socket
    // belongs to the server and is deleted with it.
    QTcpSocket* Accept() {
        WaitFor([this] { return server.hasPendingConnections(); });
        return server.nextPendingConnection();
    }
    QTcpServer server;
};

TEST(Connection, ConnectPostsConnectedWithTargetAndPort) {
    DeviceSide device("127.0.7.1");
    RecordingWindow page;
    auto soc = StartConnection(page, "127.0.7.1");
    EXPECT_TRUE(page.log.empty()) << "the outcome never arrives inside Connect";
    ASSERT_TRUE(WaitFor([&] { return !page.log.empty(); }));
    EXPECT_EQ(page.log[0].message, WM_SOCK_CONNECTED);
    EXPECT_EQ(page.log[0].wParam, 0x7F000701u);
    EXPECT_EQ(page.log[0].lParam, 65530);
    EXPECT_EQ(soc->m_bEstablished, 1);
}

TEST(Connection, RefusedConnectPostsConnectFailed) {
    RecordingWindow page;  // nothing listens on 127.0.7.2
    auto soc = StartConnection(page, "127.0.7.2");
    ASSERT_TRUE(WaitFor([&] { return !page.log.empty(); }));
    EXPECT_EQ(page.log[0].message, WM_SOCK_CONNECT_FAILED);
    EXPECT_EQ(page.log[0].wParam, 0x7F000702u);
    EXPECT_EQ(page.log[0].lParam, 65530);
    EXPECT_EQ(soc->m_bEstablished, 0);
    // One more pass of the event loop, so that a stray close would reach the log before it is
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.log.size(), 1u) << "no close follows a failed connect";
}

// A short stream, and one several times the socket's 64 KB read-ahead, which it takes from the
// system in top-ups while the page reads.
TEST(Connection, ReadsAtMost200BytesAndClosesAfterTheLastByte) {
    struct Case {
        const char* address;
        int size;
    };
    // At 200 bytes a message, 450 bytes need at least 3 messages and 196731 bytes at least 984.
    for (const Case c : {Case{"127.0.7.3", 450}, Case{"127.0.80.10", 3 * 65536 + 123}}) {
        SCOPED_TRACE(c.size);
        DeviceSide device(c.address);
        RecordingWindow page;
        auto soc = StartConnection(page, c.address);
        QTcpSocket* peer = device.Accept();
        ASSERT_NE(peer, nullptr);
        // The connect message must be in the log first: the data then starts at index 1, and
        // log.back() below is never called on an empty vector.
        ASSERT_TRUE(WaitFor([&] { return !page.log.empty(); }));

        QByteArray sent;
        // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so a lost or repeated
        // block shows. Byte 0 is 0, while byte 256 is 1792 + 1, whose low byte is 1.
        for (int i = 0; i < c.size; ++i) sent.append(static_cast<char>(i * 7 + i / 251));
        peer->write(sent);
        peer->disconnectFromHost();  // once everything written has gone out

        ASSERT_TRUE(WaitFor([&] { return page.log.back().message == WM_SOCK_CLOSED; }, 10000));
        QByteArray got;
        // Skips the connect message at the front and the close at the back; everything between
        // must be data.
        for (size_t i = 1; i + 1 < page.log.size(); ++i) {
            ASSERT_EQ(page.log[i].message, WM_SOCK_DATA);
            EXPECT_GT(page.log[i].lParam, 0);
            EXPECT_LE(page.log[i].lParam, 200);
            got.append(page.log[i].area);
        }
        EXPECT_EQ(got, sent) << "every byte arrives, in order, before the close";
        EXPECT_EQ(page.log.back().wParam, HostOrder(c.address));
        EXPECT_EQ(soc->m_bEstablished, 0);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(page.area), 200), QByteArray(200, '\0'))
            << "the close clears the receive area";
    }
}

TEST(Connection, SendsReachTheDeviceAndDestructionShutsDown) {
    DeviceSide device("127.0.7.4");
    RecordingWindow page;
    auto soc = StartConnection(page, "127.0.7.4");
    QTcpSocket* peer = device.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !page.log.empty(); }));

    // The frame contains zero bytes, so its length is passed explicitly and not taken from a
    // terminator.
    const QByteArray frame = QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD");
    EXPECT_EQ(soc->SendTo(frame.constData(), 9, 65530, soc->m_strTarget, 0), 9);
    ASSERT_TRUE(WaitFor([&] { return peer->bytesAvailable() >= 9; }));
    EXPECT_EQ(peer->readAll(), frame);

    bool peerSawEnd = false;
    QObject::connect(peer, &QTcpSocket::disconnected, [&] { peerSawEnd = true; });
    soc.reset();
    EXPECT_TRUE(WaitFor([&] { return peerSawEnd; }));
    QCoreApplication::processEvents();
    // The one entry is the connect message from before.
    EXPECT_EQ(page.log.size(), 1u) << "destruction posts nothing";
}

TEST(Connection, AbandonedConnectNotifiesNothing) {
    DeviceSide device("127.0.7.5");
    RecordingWindow page;
    auto soc = StartConnection(page, "127.0.7.5");
    soc.reset();  // before the event loop has run: the connect is still pending
    // Silence cannot be waited for by a condition, so the event loop simply runs for a fixed time.
    Settle(100);
    EXPECT_TRUE(page.log.empty());
}

TEST(Connection, SendWithoutConnectionFails) {
    RecordingWindow page;
    CMySoc soc;
    // Created but never connected, so SendTo has to report a negative result.
    ASSERT_TRUE(soc.Create(0, CAsyncSocket::SOCK_STREAM, nullptr));
    const char byte = 0;
    EXPECT_LT(soc.SendTo(&byte, 1, 65530, "127.0.7.6", 0), 0);
}

TEST(Connection, UnansweredConnectFailsAfterTheTimeOut) {
    quillet::test::FullListener device("127.0.61.1", DEVICE_PORT);
    // If the listener still had room, the connect could succeed and the time-out would never be
    // reached.
    ASSERT_TRUE(device.full());
    // Stands before StartConnection so that the short limit applies to this connect, and lasts
    // until the test ends.
    ScopedConnectTimeoutForTesting timeout(300);
    RecordingWindow page;
    auto soc = StartConnection(page, "127.0.61.1");
    // Half of the 300 limit: a failure this early would not come from the time-out.
    EXPECT_FALSE(WaitFor([&] { return !page.log.empty(); }, 150)) << "still pending";
    ASSERT_TRUE(WaitFor([&] { return !page.log.empty(); }));
    EXPECT_EQ(page.log[0].message, WM_SOCK_CONNECT_FAILED);
    EXPECT_EQ(page.log[0].wParam, 0x7F003D01u);
    EXPECT_EQ(page.log[0].lParam, 65530);
    EXPECT_EQ(soc->GetLastError(), ETIMEDOUT);
    EXPECT_EQ(soc->m_bEstablished, 0);
    // Longer than the whole limit, so a second expiry would show up in the log.
    Settle(400);
    EXPECT_EQ(page.log.size(), 1u) << "nothing follows the failure";
}

}  // namespace
