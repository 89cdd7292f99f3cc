// The English interface against an emulated device over loopback (127.0.70.x): what a session
// shows from the connect to a failed send.

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "link/connection/MySoc.h"
#include "page/PageIds.h"
#include "resources/Language.h"

namespace {

// Runs one English session from start to end: connect, change a local port, query the
// configuration, then send on a dead socket. English goes in from the constructor, before
// StartPage builds the page, and Chinese comes back in the destructor for the tests that follow.
// Steps that need an answer wait for its text before checking the rest of it.
class EnglishDeviceTest : public DeviceTest {
  protected:
    EnglishDeviceTest() { InstallUiLanguage(UiLanguage::English); }
    ~EnglishDeviceTest() override { InstallUiLanguage(UiLanguage::Chinese); }

    void ConnectTo(const char* address) {
        StartPage();
        SetAddress(IDC_TARGET_ADDR, HostOrder(address));
        Press(IDC_CONNECT);
        const QString expected = QStringLiteral("Connected to %1.").arg(address);
        ASSERT_TRUE(WaitFor([&] { return Status() == expected; })) << Status().toStdString();
        EXPECT_EQ(m_page->GetDlgItemText(IDC_CONNECT).toStdString(), "Disconnect");
    }
};

TEST_F(EnglishDeviceTest, ASessionSpeaksEnglishThroughout) {
    StartDevice("127.0.70.3");
    ConnectTo("127.0.70.3");

    SetText(LocalPortEditId(3), QStringLiteral("4321"));
    Press(LocalPortButtonId(3));
    ASSERT_TRUE(WaitFor([&] { return Log().contains("(Channel 3)"); })) << Log().toStdString();
    EXPECT_TRUE(
        Log().endsWith("Reply from the device ---------------->\n"
                       "Local port changed to 4321 (Channel 3)"))
        << Log().toStdString();

    Press(IDC_QUERY_CONFIG);
    ASSERT_TRUE(WaitFor([&] { return Log().contains("Channel 8:"); })) << Log().toStdString();
    EXPECT_TRUE(Log().contains("Channel 3:\n  Local port 4321, mode: TCP "));

    m_page->m_pSocket->Close();  // the socket dies without a word
    Press(IDC_QUERY_MAC);
    EXPECT_EQ(Status().toStdString(), "Sending the command failed; the device may be off.");
}

// Nothing listens on the address: the system refuses the connect, and the status says so.
TEST_F(EnglishDeviceTest, ARefusedConnectSaysSo) {
    StartPage();
    SetAddress(IDC_TARGET_ADDR, HostOrder("127.0.70.4"));
    Press(IDC_CONNECT);
    ASSERT_TRUE(WaitFor([&] { return !Status().isEmpty(); }));
    EXPECT_EQ(Status().toStdString(), "Connecting to 127.0.70.4 failed: connection refused.");
    EXPECT_EQ(m_page->GetDlgItemText(IDC_CONNECT).toStdString(), "Connect");
}

}  // namespace
