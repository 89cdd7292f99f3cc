/*
 * Builds the host and page that a test drives, and takes them down again. The constructor hooks
 * message boxes so that they are recorded and answered with IDOK. StartPage then fixes the screen
 * size before creating either window, as the page's heights derive from it.
 */
#include "page_fixture.h"

#include <QFile>
#include <QTest>

#include "platform/IPAddressCtrl.h"
#include "platform/MessageBox.h"
#include "platform/Metrics.h"

namespace {

const DialogTemplate& HostTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate host;
        host.rect = {0, 0, 667, 700};
        host.style = DLG_NONE;
        host.fontFace = "MS Shell Dlg";
        return host;
    }();
    return t;
}

}  // namespace

NoticeHost::NoticeHost() : CDialog(HostTemplate()) {
    MapMessage(WM_DEVICE_NOTICE, [this](WPARAM wParam, LPARAM lParam) {
        m_notices.emplace_back(wParam, lParam);
        return LRESULT{0};
    });
}

PageTest::PageTest() {
    SetMessageBoxHookForTesting([this](const QString& text, UINT) {
        m_boxes.push_back(text);
        return IDOK;
    });
}

// The page goes before the host that owns it. The hook captures this fixture, so it must not
// outlive it.
PageTest::~PageTest() {
    m_page.reset();
    m_host.reset();
    SetMessageBoxHookForTesting({});
    SetScreenSizeForTesting(0, 0);
    SetUtcClockForTesting({});
}

CPages& PageTest::StartPage(int screenHeight) {
    SetScreenSizeForTesting(1920, screenHeight);
    m_host = std::make_unique<NoticeHost>();
    m_host->Create(nullptr);
    m_page = std::make_unique<CPages>();
    m_page->m_nPageHeight = 1650;
    // Reads the size set above: 1080 gives 900. After Create the scroll test finds 1650 - 900 =
    // 750 here, the largest scroll position.
    m_page->m_nViewHeight = GetSystemMetrics(SM_CYSCREEN) - 180;
    EXPECT_TRUE(m_page->Create(m_host.get()));
    m_host->resize(1000, screenHeight - 180);
    m_page->setGeometry(0, 0, 1000, screenHeight - 180);
    m_host->show();
    m_page->show();
    m_host->activateWindow();
    // Without an active window QApplication::focusWidget() stays null and focus checks fail.
    EXPECT_TRUE(QTest::qWaitForWindowActive(m_host.get()));
    return *m_page;
}

DWORD PageTest::AddressOf(int id) const {
    DWORD address = 0;
    static_cast<CIPAddressCtrl*>(Item(id))->GetAddress(address);
    return address;
}

void PageTest::SetAddress(int id, DWORD address) {
    static_cast<CIPAddressCtrl*>(Item(id))->SetAddress(address);
}

void PageTest::WriteUsersDat(const QByteArray& content) const {
    QFile file(m_dir.filePath("users.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}
