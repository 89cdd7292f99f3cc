// The page after start-up: its values, which controls can be used, the tab order, the colour
// buttons, the white background, and the inputs that must leave the page alone.

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cstdlib>

#include "page_fixture.h"

namespace {

// Checks the page as start-up leaves it, then sends it inputs that it must ignore. StartPage
// creates the page and hands it to the test, so a test that needs stored addresses writes
// users.dat before that call. Small helpers turn widgets into values that compare directly: the
// entries of a list, the ids Tab passes through, the nearest style colour of a button. Start-up
// leaves nearly the whole device range disabled, so the tests of tab order and button colours
// enable that range first.
QStringList Items(QWidget* combo) {
    QStringList items;
    auto* box = qobject_cast<QComboBox*>(combo);
    for (int i = 0; box && i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// The widget must be a combo box: the result of the cast is used directly.
QString Current(QWidget* combo) {
    return qobject_cast<QComboBox*>(combo)->currentText();
}

}  // namespace

TEST_F(PageTest, StartsWithTheFixedValuesWithoutUsersDat) {
    CPages& page = StartPage();
    EXPECT_EQ(AddressOf(IDC_TARGET_ADDR), Ip(192, 168, 1, 200));
    EXPECT_EQ(AddressOf(IDC_DEVICE_IP), Ip(192, 168, 1, 200));
    EXPECT_EQ(AddressOf(IDC_MASK), Ip(255, 255, 255, 0));
    EXPECT_EQ(AddressOf(IDC_GATEWAY), Ip(192, 168, 1, 1));
    EXPECT_EQ(page.GetDlgItemText(IDC_MAC_TEXT), "");
    EXPECT_EQ(page.GetDlgItemText(IDC_STATUS), "");
    EXPECT_EQ(page.GetDlgItemText(IDC_CONNECT), "连接");
    // Ports follow from the channel number: channel 3 has 10003 on both sides. The trace adds the
    // channel to a failure message, which would otherwise look the same for all eight.
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(page.GetDlgItemText(LocalPortEditId(n)), QString::number(10000 + n));
        EXPECT_EQ(page.GetDlgItemText(RemotePortEditId(n)), QString::number(10000 + n));
        EXPECT_EQ(AddressOf(RemoteIpId(n)), Ip(192, 168, 1, 222));
        // The lists are compared entry by entry, so the order counts as well as the content.
        EXPECT_EQ(Items(Item(BaudComboId(n))), QStringList({"1200", "2400", "4800", "9600", "19200",
                                                            "38400", "57600", "115200"}));
        EXPECT_EQ(Items(Item(DataBitsComboId(n))), QStringList({"7", "8"}));
        EXPECT_EQ(Items(Item(ParityComboId(n))), QStringList({"无校验", "奇校验", "偶校验"}));
        EXPECT_EQ(Items(Item(StopBitsComboId(n))), QStringList({"1", "2"}));
        EXPECT_EQ(Current(Item(BaudComboId(n))), "9600");
        EXPECT_EQ(Current(Item(DataBitsComboId(n))), "8");
        EXPECT_EQ(Current(Item(ParityComboId(n))), "无校验");
        EXPECT_EQ(Current(Item(StopBitsComboId(n))), "1");
    }
    EXPECT_EQ(page.m_bHistoryView, 0);
    EXPECT_EQ(page.m_nReadSize, 200);
    EXPECT_EQ(page.m_pSocket, nullptr);
    EXPECT_TRUE(page.m_LogView.IsBound());
    EXPECT_TRUE(page.m_LogView.GetWidget()->document()->isEmpty());
}

TEST_F(PageTest, TakesTheDeviceAddressesFromUsersDat) {
    // A word is 4 bytes, so word 2 starts at offset 8 and the three words fill 12 bytes. The first
    // four, 05 00 00 0a, read as 0x0A000005, which is 10.0.0.5. As 12 bytes replace 12, the record
    // keeps its length of 284.
    QByteArray record(284, '\0');
    // Words 2 to 4, little-endian: 10.0.0.5, 255.0.0.0, 10.0.0.1.
    record.replace(8, 12, QByteArray::fromHex("0500000a000000ff0100000a"));
    record[100] = 0x7f;  // a remote port in the record does not reach the page
    // Written before StartPage, so that start-up finds the record.
    WriteUsersDat(record);

    CPages& page = StartPage();
    // The target address and the device IP both come from word 2.
    EXPECT_EQ(AddressOf(IDC_TARGET_ADDR), Ip(10, 0, 0, 5));
    EXPECT_EQ(AddressOf(IDC_DEVICE_IP), Ip(10, 0, 0, 5));
    EXPECT_EQ(AddressOf(IDC_MASK), Ip(255, 0, 0, 0));
    EXPECT_EQ(AddressOf(IDC_GATEWAY), Ip(10, 0, 0, 1));
    // The channels keep their fixed values although the record is loaded; only the device's own
    // addresses are taken over.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(page.GetDlgItemText(LocalPortEditId(n)), QString::number(10000 + n));
        EXPECT_EQ(page.GetDlgItemText(RemotePortEditId(n)), QString::number(10000 + n));
        EXPECT_EQ(AddressOf(RemoteIpId(n)), Ip(192, 168, 1, 222));
    }
    EXPECT_EQ(page.m_HistoryConfig.deviceIp, Ip(10, 0, 0, 5));
    EXPECT_EQ(page.m_bHistoryView, 0);
}

TEST_F(PageTest, OnlyConnectTargetAndLogAreUsableAfterStartUp) {
    StartPage();
    for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) {
        // Stops the test at a missing control, because the next line dereferences it.
        ASSERT_NE(Item(id), nullptr) << id;
        // The comparison is itself the expected state: true for the target address, false for
        // every other id in the range.
        EXPECT_EQ(Item(id)->isEnabled(), id == IDC_TARGET_ADDR) << id;
    }
    for (int id : {IDC_CONNECT, IDC_LOG_VIEW, IDC_STATUS}) EXPECT_TRUE(Item(id)->isEnabled()) << id;
    for (int id : {IDOK, IDCANCEL, IDC_LOAD_HISTORY}) EXPECT_FALSE(Item(id)->isVisible()) << id;
    // A control on a page that is not shown also counts as invisible. A visible connect button
    // proves that the three above are hidden themselves.
    EXPECT_TRUE(Item(IDC_CONNECT)->isVisible());
}

namespace {

// The controls that Tab visits, from the connect button round to it again.
std::vector<int> TabWalk(QWidget* start) {
    std::vector<int> ids;
    start->setFocus(Qt::TabFocusReason);
    // The limit ends the walk if the focus never comes back to the start, for instance when it is
    // stuck on one control.
    for (int step = 0; step < 400; ++step) {
        // An inner field of an address control reports the id of the whole control, so its fields
        // give the same id in a row.
        const int id = GetDlgCtrlID(QApplication::focusWidget());
        if (ids.empty() || ids.back() != id) {  // the fields of an address control are one stop
            // Reached only when the id has changed, so the start counts as met again only after
            // the walk has left it.
            if (!ids.empty() && id == ids.front()) break;
            ids.push_back(id);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return ids;
}

// The port buttons stand before their edits, but the remote address stands before its button.
std::vector<int> ChannelTabOrder(int n) {
    return {LocalPortButtonId(n), LocalPortEditId(n),  RemotePortButtonId(n), RemotePortEditId(n),
            RemoteIpId(n),        RemoteIpButtonId(n), BaudComboId(n),        DataBitsComboId(n),
            ParityComboId(n),     StopBitsComboId(n),  SerialButtonId(n)};
}

}  // namespace

TEST_F(PageTest, TabFollowsTheTemplateSkippingHiddenAndDisabledControls) {
    CPages& page = StartPage();
    // The status line is enabled too, yet Tab does not stop there.
    EXPECT_EQ(TabWalk(Item(IDC_CONNECT)),
              (std::vector<int>{IDC_CONNECT, IDC_TARGET_ADDR, IDC_LOG_VIEW}));

    for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) page.EnableDlgItem(id, TRUE);
    std::vector<int> expected;
    // The order is that of the template, not of the channel numbers: channels 1 and 2, then the
    // device controls, then channels 3 to 8.
    for (int n : {1, 2}) {
        const auto channel = ChannelTabOrder(n);
        expected.insert(expected.end(), channel.begin(), channel.end());
    }
    // The hidden 1206 is skipped.
    for (int id : {1171, 1188, 1201, 1189, 1190, 1191, 1204, 1205, 1207, 1200, 1203, 1202}) {
        expected.push_back(id);
    }
    for (int n = 3; n <= 8; ++n) {
        const auto channel = ChannelTabOrder(n);
        expected.insert(expected.end(), channel.begin(), channel.end());
    }
    expected.push_back(IDC_LOG_VIEW);
    expected.push_back(IDC_MAC_FROM_TIME);
    // The list was built from the top of the template, while the walk starts at the connect
    // button. Rotating moves the part before that button to the end: {a, b, connect, d} becomes
    // {connect, d, a, b}. The connect button must therefore be among the ids added above.
    std::rotate(expected.begin(), std::find(expected.begin(), expected.end(), IDC_CONNECT),
                expected.end());
    EXPECT_EQ(TabWalk(Item(IDC_CONNECT)), expected);
}

namespace {

enum class Look { Blue, Green, Amber };

// Which style's gradient start the button shows just inside its top-left border.
Look LookOf(QWidget* button) {
    const QImage image = button->grab().toImage();
    const QRgb px = image.pixel(4, 4);
    struct Start {
        Look look;
        int r, g, b;
    };
    const Start starts[] = {
        {Look::Blue, 30, 170, 215}, {Look::Green, 0, 120, 30}, {Look::Amber, 255, 225, 132}};
    // Sums the differences of the three channels. A pixel of (35, 172, 214) is 5+2+1 = 8 from
    // Blue, 271 from Green and 355 from Amber, so it counts as Blue. Taking the nearest allows for
    // a gradient that has already moved on a little at this pixel, but it also means that any
    // colour yields some style.
    const auto distance = [px](const Start& s) {
        return std::abs(qRed(px) - s.r) + std::abs(qGreen(px) - s.g) + std::abs(qBlue(px) - s.b);
    };
    return std::min_element(
               std::begin(starts), std::end(starts),
               [&](const Start& a, const Start& b) { return distance(a) < distance(b); })
        ->look;
}

}  // namespace

TEST_F(PageTest, AttachesTheColourButtonsWithTheirStyles) {
    CPages& page = StartPage();
    std::vector<int> ids = {IDC_CONNECT};
    for (int id = 1201; id <= 1239; ++id) ids.push_back(id);
    ids.push_back(IDC_MAC_FROM_TIME);
    // One connect button, 39 buttons from 1201 to 1239 and the last one make 41. The assertion
    // also keeps ids[i] in bounds in the loop below.
    ASSERT_EQ(ids.size(), static_cast<size_t>(PAGE_BUTTON_COUNT));
    // The position in the array matters: entry 0 is the connect button, entries 1 to 39 have the
    // id 1200 + i, and entry 40 is IDC_MAC_FROM_TIME.
    for (int i = 0; i < PAGE_BUTTON_COUNT; ++i) {
        EXPECT_EQ(page.m_Buttons[i].GetButton(), Item(ids[i])) << "entry " << i;
    }
    // OK and Cancel stay ordinary buttons.
    for (const CColorBtn& button : page.m_Buttons) {
        EXPECT_NE(button.GetButton(), Item(IDOK));
        EXPECT_NE(button.GetButton(), Item(IDCANCEL));
    }

    // The buttons are enabled first, so that the colours read below are those of usable buttons.
    for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) page.EnableDlgItem(id, TRUE);
    EXPECT_EQ(LookOf(Item(IDC_CONNECT)), Look::Green);
    EXPECT_EQ(LookOf(Item(IDC_CONFIRM_CONFIG)), Look::Amber);
    for (int id : {IDC_MODIFY_IP, IDC_QUERY_MAC, IDC_QUERY_HISTORY, LocalPortButtonId(1),
                   SerialButtonId(8), IDC_MAC_FROM_TIME}) {
        EXPECT_EQ(LookOf(Item(id)), Look::Blue) << id;
    }
}

TEST_F(PageTest, PaintsThePageItsLabelsFramesAndDisabledEditsWhite) {
    CPages& page = StartPage();
    QCoreApplication::processEvents();
    const QImage shot = page.GetClientWidget()->grab().toImage();
    // Takes a point in dialog units, so the checks do not depend on the pixel scale. The mask
    // drops the alpha byte, leaving plain RGB to compare with white.
    const auto pixelAt = [&](int duX, int duY) {
        const QRect r = page.MapDialogRect({duX, duY, 0, 0});
        return shot.pixel(r.topLeft()) & 0xFFFFFF;
    };
    EXPECT_EQ(pixelAt(10, 10), 0xFFFFFFu);   // the page outside any control
    EXPECT_EQ(pixelAt(45, 72), 0xFFFFFFu);   // inside the device group's frame
    EXPECT_EQ(pixelAt(400, 23), 0xFFFFFFu);  // inside the empty status line
    EXPECT_EQ(pixelAt(60, 525), 0xFFFFFFu);  // inside channel 1's serial frame, off its labels

    // Disabled edit boxes, past their text.
    for (int id : {IDC_MAC_TEXT, LocalPortEditId(1), RemotePortEditId(8)}) {
        QWidget* edit = Item(id);
        // An enabled edit would say nothing about the colour of a disabled one.
        ASSERT_FALSE(edit->isEnabled());
        const QImage image = edit->grab().toImage();
        EXPECT_EQ(image.pixel(image.width() - 6, image.height() / 2) & 0xFFFFFF, 0xFFFFFFu) << id;
    }
}

TEST_F(PageTest, OkCancelEnterEscapeAndTheHiddenButtonLeaveThePageAlone) {
    CPages& page = StartPage();
    page.EnableDlgItem(IDC_LOAD_HISTORY, TRUE);    // as while connected: hidden, enabled
    page.SetDlgItemText(LocalPortEditId(1), "x");  // a validating OK would refuse this
    // Scrolled away from the top, so that a jump caused by any of the inputs would show.
    page.ScrollPageTo(100);

    // Each command comes in twice, as a click and as a message. Qt ignores click() on a disabled
    // button, but the message does not pass through the button at all.
    for (int id : {IDOK, IDCANCEL, IDC_LOAD_HISTORY}) {
        static_cast<QPushButton*>(Item(id))->click();
        SendMessage(page.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
    }
    QWidget* target = Item(IDC_TARGET_ADDR);
    target->setFocus();
    // The focus may rest on an inner field of the address control, so the keys go to the widget
    // that really has it.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Return);
    QTest::keyClick(focused, Qt::Key_Escape);
    // A left click on the page outside its controls.
    QTest::mouseClick(page.GetClientWidget(), Qt::LeftButton, {},
                      page.MapDialogRect({10, 200, 0, 0}).topLeft());
    // Lets anything the inputs have queued run before the checks.
    QCoreApplication::processEvents();

    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(page.result(), 0);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(page.GetDlgItemText(LocalPortEditId(1)), "x");
    // The edit holds "x" while the member still has its old port. Together with the empty list of
    // boxes this shows that no save was tried.
    EXPECT_EQ(page.m_nLocalPort[0], 10001u);
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 100);
    EXPECT_EQ(QApplication::focusWidget(), focused);
}

TEST_F(PageTest, ReportsNoticesToItsOwnerAndTakesTheMacText) {
    CPages& page = StartPage();
    page.PostNotice(NOTICE_REMOTE_IP, 5);
    page.PostNotice(NOTICE_SERIAL, 8);
    EXPECT_TRUE(m_host->m_notices.empty());  // posted, not sent
    QCoreApplication::processEvents();
    // Each pair is the notice code and the channel, in the order of posting: code 2 for channel 5,
    // then code 3 for channel 8.
    EXPECT_EQ(m_host->m_notices, (std::vector<std::pair<WPARAM, LPARAM>>{{2, 5}, {3, 8}}));

    page.SetMacText("50-6B-02-0D-A1-F3");
    EXPECT_EQ(page.m_strMac, "50-6B-02-0D-A1-F3");
    // FALSE copies from the members to the controls, which brings the new text into the edit.
    EXPECT_TRUE(page.UpdateData(FALSE));
    EXPECT_EQ(page.GetDlgItemText(IDC_MAC_TEXT), "50-6B-02-0D-A1-F3");
}
