// Data exchange: texts, numbers with the failure rule, range checks, addresses and the binding
// of the rich-text view.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include "platform/IPAddressCtrl.h"
#include "platform/MessageBox.h"
#include "platform/RichEditCtrl.h"
#include "test_dialog.h"

namespace {

// Runs data exchange between a small dialog and a struct of variables, in both directions:
// UpdateData(TRUE) saves the controls into the variables, UpdateData(FALSE) loads them back. The
// fixture's exchange function handles the controls in a fixed order, and the failure tests depend
// on that order to tell what was saved before the stop from what was not. A hook stands in for
// message boxes and records their texts. The tests change controls or variables, run UpdateData,
// and then look at the values, the messages and the focus.
DialogTemplate ExchangeTemplate() {
    DialogTemplate t;
    t.rect = {0, 0, 200, 150};
    t.style = DLG_NONE;
    using K = ControlKind;
    t.controls = {
        {K::Edit, 1200, {5, 5, 80, 15}, "", CTL_TABSTOP, {}},
        {K::IpAddress, 1189, {5, 25, 117, 16}, "", CTL_TABSTOP, {}},
        {K::Edit, 1172, {5, 45, 43, 15}, "", CTL_TABSTOP, {}},
        {K::Edit, 1173, {55, 45, 43, 15}, "", CTL_TABSTOP, {}},
        {K::IpAddress, 1192, {5, 65, 117, 16}, "", CTL_TABSTOP, {}},
        {K::Edit, 1174, {5, 85, 43, 15}, "", CTL_TABSTOP, {}},
        {K::RichEdit, 1002, {5, 105, 150, 40}, "", CTL_TABSTOP, {}},
    };
    return t;
}

struct Values {
    QString mac;
    DWORD deviceIp = 0;
    UINT local = 0;
    UINT remote = 0;
    DWORD remoteIp = 0;
    UINT next = 0;
    CRichEditCtrl log;
};

class DataExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed before Create, which already runs an exchange. Without the hook a failing
        // number would open a real box and wait for a click.
        SetMessageBoxHookForTesting([this](const QString& text, UINT type) {
            messages.push_back(text);
            types.push_back(type);
            return IDOK;
        });
        // Set before Create for the same reason. The range check directly follows the transfer of
        // edit 1172, since a failed check puts the focus on that edit. The limit is read anew in
        // each exchange, so a test can lower it after the window exists.
        dlg.exchange = [this](CDataExchange* pDX) {
            ++exchanges;
            DDX_Text(pDX, 1200, v.mac);
            DDX_IPAddress(pDX, 1189, v.deviceIp);
            DDX_Text(pDX, 1172, v.local);
            DDV_MinMaxUInt(pDX, v.local, 0, limit);
            DDX_Text(pDX, 1173, v.remote);
            DDX_IPAddress(pDX, 1192, v.remoteIp);
            DDX_Text(pDX, 1174, v.next);
            DDX_Control(pDX, 1002, v.log);
        };
        v.mac = "50-6B";
        // One octet per byte, the highest first: C0 A8 01 C8 is 192.168.1.200.
        v.deviceIp = 0xC0A801C8u;
        v.local = 10001;
        v.remote = 10002;
        v.remoteIp = 0xC0A801DEu;
        v.next = 10003;
        ASSERT_EQ(dlg.Create(nullptr), TRUE);  // the first exchange loads the values
        dlg.show();
        dlg.activateWindow();
        // Several tests look at the focus widget, which needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    // The hook holds a pointer to the fixture and must not outlive it.
    void TearDown() override { SetMessageBoxHookForTesting({}); }

    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id)); }
    CIPAddressCtrl* Address(int id) { return qobject_cast<CIPAddressCtrl*>(dlg.GetDlgItem(id)); }

    TestDialog dlg{ExchangeTemplate()};
    Values v;
    // The largest 32-bit value, so the range check passes every number until a test sets a lower
    // limit.
    UINT limit = 4294967295u;
    int exchanges = 0;
    std::vector<QString> messages;
    std::vector<UINT> types;
};

TEST_F(DataExchangeTest, LoadingWritesEveryValueIntoItsControl) {
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(Edit(1200)->text(), "50-6B");
    EXPECT_EQ(Edit(1172)->text(), "10001");
    EXPECT_EQ(Edit(1174)->text(), "10003");
    DWORD ip = 0;
    Address(1189)->GetAddress(ip);
    EXPECT_EQ(ip, 0xC0A801C8u);
    ASSERT_TRUE(v.log.IsBound());
    EXPECT_EQ(v.log.GetWidget(), dlg.GetDlgItem(1002));
}

TEST_F(DataExchangeTest, NumbersAcceptBlanksAroundDigitsAndTheWhole32BitRange) {
    const struct {
        const char* text;
        UINT value;
    } cases[] = {
        {" 10005 ", 10005}, {"\t7\t", 7}, {"65536", 65536},
        {"0", 0},           {"007", 7},   {"4294967295", 4294967295u},
    };
    // Blanks and tabs around the digits are dropped, and leading zeros do not mean octal: "007"
    // gives 7. The last case, 4294967295, is the largest value that fits into 32 bits.
    for (const auto& c : cases) {
        Edit(1172)->setText(c.text);
        EXPECT_EQ(dlg.UpdateData(TRUE), TRUE) << c.text;
        EXPECT_EQ(v.local, c.value) << c.text;
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(DataExchangeTest, InvalidNumbersFailWithTheMessage) {
    // 4294967296 is one more than 32 bits can hold. The last entry has full-width digits, which
    // are digits in Unicode but are refused here.
    const char* invalid[] = {
        "", "   ", "-5", "5a", "1 2", "+5", "0x10", "4294967296", "99999999999999999999", "１２"};
    for (const char* text : invalid) {
        messages.clear();
        // A known value, so that the check below shows a failed save leaves the variable alone.
        v.local = 42;
        Edit(1172)->setText(QString::fromUtf8(text));
        EXPECT_EQ(dlg.UpdateData(TRUE), FALSE) << text;
        EXPECT_EQ(v.local, 42u) << text;
        ASSERT_EQ(messages.size(), 1u) << text;
        EXPECT_EQ(messages[0], QStringLiteral("请输入一个正整数。"));
    }
}

TEST_F(DataExchangeTest, AFailureStopsTheExchangeWithTheFocusOnTheWholeText) {
    // Every control gets a value that differs from its variable, so each variable shows whether
    // the exchange reached it.
    Edit(1200)->setText("AA-BB");
    Address(1189)->SetAddress(0x0A000005u);
    Edit(1172)->setText("20001");
    Edit(1173)->setText("x7y");
    Address(1192)->SetAddress(0x01020304u);
    Edit(1174)->setText("30003");
    // The focus starts on another edit, so finding it on 1173 afterwards is the work of the
    // failure.
    Edit(1200)->setFocus();

    EXPECT_EQ(dlg.UpdateData(TRUE), FALSE);
    // Before the failing edit: saved. The failing one and every later one: unchanged.
    EXPECT_EQ(v.mac, "AA-BB");
    EXPECT_EQ(v.deviceIp, 0x0A000005u);
    EXPECT_EQ(v.local, 20001u);
    EXPECT_EQ(v.remote, 10002u);
    EXPECT_EQ(v.remoteIp, 0xC0A801DEu);
    EXPECT_EQ(v.next, 10003u);
    EXPECT_EQ(QApplication::focusWidget(), Edit(1173));
    EXPECT_EQ(Edit(1173)->selectedText(), "x7y");
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(DataExchangeTest, ARangeCheckFailsOnSaveOnly) {
    // One below the number entered, so 65536 is the smallest value that fails.
    limit = 65535;
    Edit(1172)->setText("65536");
    Edit(1173)->setText("5");
    EXPECT_EQ(dlg.UpdateData(TRUE), FALSE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("请输入一个介于 0 和 65535 之间的整数。"));
    // The value was read before the check: it holds what the edit held.
    EXPECT_EQ(v.local, 65536u);
    // Edit 1173 held a valid 5, but the failed check ended the exchange before it was read.
    EXPECT_EQ(v.remote, 10002u);
    EXPECT_EQ(QApplication::focusWidget(), Edit(1172));
    EXPECT_EQ(Edit(1172)->selectedText(), "65536");

    // Loading an out-of-range value shows it without complaint.
    messages.clear();
    // The variable still holds 65536, above the limit, and is loaded as it is.
    EXPECT_EQ(dlg.UpdateData(FALSE), TRUE);
    EXPECT_EQ(Edit(1172)->text(), "65536");
    EXPECT_TRUE(messages.empty());
}

TEST_F(DataExchangeTest, AddressesAndTextsRoundTrip) {
    DWORD ip = 0;
    // A blank field saves as 0 in its octet.
    Address(1192)->findChildren<QLineEdit*>()[3]->clear();
    EXPECT_EQ(dlg.UpdateData(TRUE), TRUE);
    // The last octet was 222 (DE) and is now 00; the other three are unchanged.
    EXPECT_EQ(v.remoteIp, 0xC0A80100u);  // 192.168.1.0
    v.remoteIp = 0xFFFFFF00u;
    v.mac = QStringLiteral("按时间");
    EXPECT_EQ(dlg.UpdateData(FALSE), TRUE);
    Address(1192)->GetAddress(ip);
    EXPECT_EQ(ip, 0xFFFFFF00u);
    EXPECT_EQ(Edit(1200)->text(), QStringLiteral("按时间"));
}

TEST_F(DataExchangeTest, TheViewIsBoundOnTheFirstExchangeOfEachWindow) {
    QTextEdit* first = v.log.GetWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dlg.UpdateData(TRUE), TRUE);
    // A later exchange in the same window keeps the view already bound.
    EXPECT_EQ(v.log.GetWidget(), first);

    // A new window has a new view: its first exchange binds that one.
    dlg.DestroyWindow();
    // No event loop runs here, so deletions that wait for one are carried out by hand. After that
    // the old view is gone and the variable must no longer count as bound.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(v.log.IsBound());
    ASSERT_EQ(dlg.Create(nullptr), TRUE);
    // The same variable binds again, this time to the view of the new window.
    ASSERT_TRUE(v.log.IsBound());
    EXPECT_EQ(v.log.GetWidget(), dlg.GetDlgItem(1002));
}

TEST(DataExchangeWithoutWindowTest, UpdateDataFailsWithoutAWindow) {
    TestDialog dlg(ExchangeTemplate());
    int exchanges = 0;
    dlg.exchange = [&](CDataExchange*) { ++exchanges; };
    EXPECT_EQ(dlg.UpdateData(TRUE), FALSE);
    // Without a window there are no controls to exchange with, so the function is not called at
    // all.
    EXPECT_EQ(exchanges, 0);
}

}  // namespace
