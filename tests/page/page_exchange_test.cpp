// Data exchange between the page's controls and its values: port numbers with their range, the
// stop at the first invalid field, and address fields left blank.

#include <QApplication>
#include <QLineEdit>

#include "page_fixture.h"
#include "platform/IPAddressCtrl.h"

namespace {

const QString kNotANumber = "请输入一个正整数。";
const QString kOutOfRange = "请输入一个介于 0 和 65535 之间的整数。";

}  // namespace

namespace {

// The connected look: every device control usable.
void EnableDeviceControls(CPages& page) {
    // Walks the ids by number, so the device controls must have consecutive ids. A disabled widget
    // cannot take the focus, which the focus checks below depend on.
    for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) page.EnableDlgItem(id, TRUE);
}

}  // namespace

TEST_F(PageTest, PortEditsTakeWholeNumbersFrom0To65535) {
    struct Case {
        const char* text;
        UINT saved;              // value afterwards
        const QString* message;  // null when the save succeeds
    };
    // Blanks around a number are dropped, blanks inside it are not. 4294967295 is the largest
    // 32-bit unsigned value and still gets the range message, while 99999999999 no longer fits in
    // 32 bits and is reported as no number at all.
    const Case cases[] = {
        {" 10005 ", 10005, nullptr},
        {"\t42\t", 42, nullptr},
        {"0", 0, nullptr},
        {"65535", 65535, nullptr},
        {"65536", 10001, &kOutOfRange},
        {"4294967295", 10001, &kOutOfRange},
        {"99999999999", 10001, &kNotANumber},
        {"", 10001, &kNotANumber},
        {"  ", 10001, &kNotANumber},
        {"-5", 10001, &kNotANumber},
        {"5a", 10001, &kNotANumber},
        {"1 2", 10001, &kNotANumber},
    };
    CPages& page = StartPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Start each case from a value no row types in, so a refused save shows as 10001 left
        // untouched instead of the 65535 saved by an earlier row.
        page.m_nLocalPort[0] = 10001;
        m_boxes.clear();
        page.SetDlgItemText(LocalPortEditId(1), c.text);
        EXPECT_EQ(page.UpdateData(TRUE), c.message ? FALSE : TRUE);
        EXPECT_EQ(page.m_nLocalPort[0], c.saved);
        if (c.message) {
            EXPECT_EQ(m_boxes, std::vector<QString>{*c.message});
        } else {
            EXPECT_TRUE(m_boxes.empty());
        }
    }
}

TEST_F(PageTest, EveryPortEditRefusesANumberAbove65535) {
    CPages& page = StartPage();
    EnableDeviceControls(page);
    for (int n = 1; n <= 8; ++n) {
        for (int id : {LocalPortEditId(n), RemotePortEditId(n)}) {
            SCOPED_TRACE(id);
            m_boxes.clear();
            page.SetDlgItemText(id, "65536");
            EXPECT_FALSE(page.UpdateData(TRUE));
            EXPECT_EQ(m_boxes, std::vector<QString>{kOutOfRange});
            auto* edit = qobject_cast<QLineEdit*>(Item(id));
            // A refused field gets the focus with its whole text selected, so typing replaces it.
            EXPECT_EQ(QApplication::focusWidget(), edit);
            EXPECT_EQ(edit->selectedText(), "65536");
            // Must be valid again before the next round, since a save stops at the first bad field
            // and would never reach the edit under test.
            page.SetDlgItemText(id, "65535");
        }
    }
    EXPECT_TRUE(page.UpdateData(TRUE));
    EXPECT_EQ(page.m_nLocalPort[7], 65535u);
    EXPECT_EQ(page.m_nRemotePort[7], 65535u);
}

TEST_F(PageTest, ASaveStopsAtTheFirstInvalidNumber) {
    CPages& page = StartPage();
    EnableDeviceControls(page);
    page.SetDlgItemText(IDC_MAC_TEXT, "50-6B-02-0D-A1-F3");
    SetAddress(IDC_DEVICE_IP, Ip(10, 1, 1, 1));
    SetAddress(IDC_MASK, Ip(255, 255, 0, 0));
    SetAddress(IDC_GATEWAY, Ip(10, 1, 0, 1));
    SetAddress(IDC_TARGET_ADDR, Ip(127, 0, 3, 1));
    // The values differ from the starting ones, 20003 against 10003 for channel 3, so the checks
    // can tell a field that was saved from one that was never reached.
    for (int n = 1; n <= 8; ++n) {
        page.SetDlgItemText(LocalPortEditId(n), QString::number(20000 + n));
        page.SetDlgItemText(RemotePortEditId(n), QString::number(21000 + n));
        SetAddress(RemoteIpId(n), Ip(10, 0, 0, n));
    }
    page.SetDlgItemText(LocalPortEditId(3), "x");

    EXPECT_FALSE(page.UpdateData(TRUE));
    EXPECT_EQ(m_boxes, std::vector<QString>{kNotANumber});
    EXPECT_EQ(page.m_strMac, "50-6B-02-0D-A1-F3");
    EXPECT_EQ(page.m_dwDeviceIP, Ip(10, 1, 1, 1));
    EXPECT_EQ(page.m_dwMask, Ip(255, 255, 0, 0));
    EXPECT_EQ(page.m_dwGateway, Ip(10, 1, 0, 1));
    EXPECT_EQ(page.m_dwTargetAddr, Ip(127, 0, 3, 1));
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(page.m_nLocalPort[n - 1], 20000u + n);
        EXPECT_EQ(page.m_nRemotePort[n - 1], 21000u + n);
        EXPECT_EQ(page.m_dwRemoteIP[n - 1], Ip(10, 0, 0, n));
    }
    for (int n = 3; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(page.m_nLocalPort[n - 1], 10000u + n);
        EXPECT_EQ(page.m_nRemotePort[n - 1], 10000u + n);
        EXPECT_EQ(page.m_dwRemoteIP[n - 1], Ip(192, 168, 1, 222));
    }
    auto* edit = qobject_cast<QLineEdit*>(Item(LocalPortEditId(3)));
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), "x");
}

TEST_F(PageTest, ABlankAddressFieldSavesAsZero) {
    CPages& page = StartPage();
    SetAddress(RemoteIpId(5), Ip(192, 168, 1, 77));
    const auto fields = Item(RemoteIpId(5))->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);
    fields[3]->clear();
    EXPECT_TRUE(page.UpdateData(TRUE));
    // Only the emptied last octet turns from 77 into 0; index 4 is channel 5.
    EXPECT_EQ(page.m_dwRemoteIP[4], Ip(192, 168, 1, 0));
}
