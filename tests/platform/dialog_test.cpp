// Dialogs built from templates: controls, their geometry and styles, commands, Enter and
// Escape, modal runs and the owner relation.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "platform/IPAddressCtrl.h"
#include "platform/MessageBox.h"
#include "platform/Metrics.h"
#include "test_dialog.h"

namespace {

// Builds dialogs from test templates and checks them from creation to destruction: layout, control
// kinds, focus order, commands, modal runs and ownership. TestDialog lets a test put its own code
// at fixed points, such as after initialisation or in the exchange, and counts the calls of its OK
// and Cancel handling. Such code is set before Create or DoModal wherever it has to act during
// creation. Tests that send keys show and activate the window first, because the focus depends on
// it. The message box hook and the screen size outlast a single dialog, so each test that sets one
// puts it back at its end.
class DialogTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it.
    void ShowActive(QWidget& w) {
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
};

TEST_F(DialogTest, ControlsStandAtTheirTemplateRectanglesInPixels) {
    TestDialog dlg(MakeTestTemplate());
    ASSERT_EQ(dlg.Create(nullptr), TRUE);
    // Dialog units: 1.5 px across, 1.625 px down, rounded to nearest.
    struct Case {
        int id;
        QRect px;
    } cases[] = {
        {10, {8, 8, 60, 15}},   {11, {75, 8, 65, 24}},    {12, {75, 41, 176, 26}},
        {13, {150, 8, 45, 29}}, {17, {15, 179, 225, 65}}, {IDOK, {300, 8, 75, 23}},
    };
    // Halves round up: 657 units are 985.5 px and give 986, and 1012 units down are 1644.5 px and
    // give 1645. The size of the whole dialog, 450 x 325 px, corresponds to 300 x 200 units.
    for (const Case& c : cases) {
        QWidget* w = dlg.GetDlgItem(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(w->geometry(), c.px) << c.id;
    }
    EXPECT_EQ(dlg.size(), QSize(450, 325));
    // A combo box is one line high; the template's height is that of its dropped list.
    const QRect combo = dlg.GetDlgItem(14)->geometry();
    EXPECT_EQ(combo.topLeft(), QPoint(90, 135));
    EXPECT_EQ(combo.width(), 83);
    EXPECT_LT(combo.height(), 140);
    // The page template's size from its description: 657 x 1012 units, about 986 x 1645 px.
    EXPECT_EQ(dlg.MapDialogRect({0, 0, 657, 1012}).size(), QSize(986, 1645));
}

TEST_F(DialogTest, ControlsHaveTheirKindIdAndStyles) {
    TestDialog dlg(MakeTestTemplate());
    dlg.Create(nullptr);
    EXPECT_NE(qobject_cast<QLabel*>(dlg.GetDlgItem(10)), nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(dlg.GetDlgItem(11)), nullptr);
    EXPECT_NE(qobject_cast<CIPAddressCtrl*>(dlg.GetDlgItem(12)), nullptr);
    EXPECT_NE(qobject_cast<QPushButton*>(dlg.GetDlgItem(13)), nullptr);
    EXPECT_NE(qobject_cast<QComboBox*>(dlg.GetDlgItem(14)), nullptr);
    auto* view = qobject_cast<QTextEdit*>(dlg.GetDlgItem(17));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    auto* icon = qobject_cast<QLabel*>(dlg.GetDlgItem(19));
    ASSERT_NE(icon, nullptr);
    // The frame is searched for by its class, not by an id.
    EXPECT_EQ(dlg.findChildren<QGroupBox*>().size(), 1);
    // An id that no control has gives null.
    EXPECT_EQ(dlg.GetDlgItem(999), nullptr);

    EXPECT_EQ(dlg.GetDlgItem(11)->objectName(), "11");
    EXPECT_EQ(GetDlgCtrlID(dlg.GetDlgItem(13)), 13);
    // An inner part of a control answers for the control.
    EXPECT_EQ(GetDlgCtrlID(dlg.GetDlgItem(12)->findChild<QLineEdit*>()), 12);
    // The dialog itself is not a control and has no id to report.
    EXPECT_EQ(GetDlgCtrlID(&dlg), -1);

    EXPECT_FALSE(dlg.GetDlgItem(15)->isEnabled());
    // The dialog has not been shown, so isVisible would be false for each control. isHidden tells
    // only whether the control itself was hidden.
    EXPECT_TRUE(dlg.GetDlgItem(16)->isHidden());
    EXPECT_FALSE(dlg.GetDlgItem(11)->isHidden());

    // Texts: UTF-8 from the template; '&' marks a mnemonic unless the label says otherwise.
    EXPECT_EQ(dlg.GetDlgItemText(13), QStringLiteral("修改"));
    EXPECT_EQ(dlg.GetDlgItemText(10), "Name");
    EXPECT_EQ(dlg.GetDlgItemText(18), "a && b");
    EXPECT_EQ(dlg.GetDlgItemText(11), "abc");
    // Setting a text works by id for an edit as well as for a button, and it replaces the text
    // from the template.
    dlg.SetDlgItemText(11, QStringLiteral("连接"));
    EXPECT_EQ(dlg.GetDlgItemText(11), QStringLiteral("连接"));
    dlg.SetDlgItemText(13, QStringLiteral("断开"));
    EXPECT_EQ(qobject_cast<QPushButton*>(dlg.GetDlgItem(13))->text(), QStringLiteral("断开"));
    dlg.EnableDlgItem(15, TRUE);
    EXPECT_TRUE(dlg.GetDlgItem(15)->isEnabled());
    dlg.EnableDlgItem(11, FALSE);
    EXPECT_FALSE(dlg.GetDlgItem(11)->isEnabled());
}

TEST_F(DialogTest, ComboBoxesHoldTheirItemsAndStartWithoutSelection) {
    TestDialog dlg(MakeTestTemplate());
    dlg.Create(nullptr);
    auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(14));
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "1200");
    EXPECT_EQ(combo->itemText(2), "4800");
    // The list is filled but nothing is chosen, which reads as -1, not as the first entry.
    EXPECT_EQ(dlg.GetComboCurSel(14), -1);
    dlg.SetComboCurSel(14, 2);
    EXPECT_EQ(dlg.GetComboCurSel(14), 2);
    EXPECT_EQ(dlg.GetDlgItemText(14), "4800");
    dlg.SetComboCurSel(14, 3);  // beyond the list: nothing selected
    EXPECT_EQ(dlg.GetComboCurSel(14), -1);
    // An entry is selected first, so that the -1 on the next line has something to clear.
    dlg.SetComboCurSel(14, 0);
    dlg.SetComboCurSel(14, -1);
    EXPECT_EQ(dlg.GetComboCurSel(14), -1);
    EXPECT_EQ(dlg.GetComboCurSel(11), -1);  // not a combo box
}

TEST_F(DialogTest, TabFollowsTemplateOrderSkippingDisabledAndHidden) {
    TestDialog dlg(MakeTestTemplate());
    dlg.Create(nullptr);
    ShowActive(dlg);
    // The first enabled tab stop has the focus after creation.
    ASSERT_EQ(QApplication::focusWidget(), dlg.GetDlgItem(11));
    // The ring starts after edit 11 and ends on it again. 15 is disabled and 16 hidden, so both
    // are missing. Control 12 is an address control with several fields, yet a single Tab leaves
    // it for 13.
    const int expected[] = {12, 13, 14, 17, IDOK, IDCANCEL, 11};
    for (int id : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(GetDlgCtrlID(QApplication::focusWidget()), id);
    }
}

TEST_F(DialogTest, InitialFocusIsSetAfterOnInitDialog) {
    TestDialog dlg(MakeTestTemplate());
    // Edit 11 would normally get the focus. As it is disabled during initialisation, the focus
    // goes to 12, which shows that the choice is made after that step.
    dlg.afterInit = [&] { dlg.EnableDlgItem(11, FALSE); };
    dlg.Create(nullptr);
    ShowActive(dlg);
    EXPECT_EQ(GetDlgCtrlID(QApplication::focusWidget()), 12);
}

TEST_F(DialogTest, ButtonClicksArriveAsCommandsOfTheirId) {
    TestDialog dlg(MakeTestTemplate());
    int clicks = 0;
    dlg.MapCommand(13, [&] { ++clicks; });
    // Records the commands that have no entry of their own. Button 13 has one, so its click must
    // not turn up in the record.
    dlg.Record(WM_COMMAND);
    dlg.Create(nullptr);
    QTest::mouseClick(dlg.GetDlgItem(13), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(dlg.delivered.empty());
    // The Cancel button without its own entry: the message entry gets it.
    QTest::mouseClick(dlg.GetDlgItem(IDCANCEL), Qt::LeftButton);
    ASSERT_EQ(dlg.Messages(WM_COMMAND).size(), 1u);
    // The low word of wParam carries the id of the button.
    EXPECT_EQ(LOWORD(dlg.delivered[0].wParam), static_cast<UINT>(IDCANCEL));
    // The message entry has taken the command, so the dialog's own Cancel handling does not run.
    EXPECT_EQ(dlg.cancelCalls, 0);
}

TEST_F(DialogTest, EnterAndEscapeBecomeOkAndCancel) {
    TestDialog dlg(MakeTestTemplate());
    dlg.Create(nullptr);
    ShowActive(dlg);
    QWidget* edit = dlg.GetDlgItem(11);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(dlg.okCalls, 1);
    // OK has closed the dialog without destroying its window, so it is shown again for the next
    // key and the edit pointer stays valid.
    dlg.show();
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(dlg.cancelCalls, 1);
    dlg.show();
    // Enter in an address field and in a combo box, too.
    QWidget* field = dlg.GetDlgItem(12)->findChild<QLineEdit*>();
    // The key goes to an inner field, one level below the dialog's own controls, and must still
    // reach the dialog.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(dlg.okCalls, 2);
    dlg.show();
    dlg.GetDlgItem(14)->setFocus();
    QTest::keyClick(dlg.GetDlgItem(14), Qt::Key_Escape);
    EXPECT_EQ(dlg.cancelCalls, 2);
}

TEST_F(DialogTest, MappedOkAndCancelCommandsTakeEnterAndEscape) {
    TestDialog dlg(MakeTestTemplate());
    int ok = 0, cancel = 0;
    // Entries for these ids replace the dialog's own handling. As these only count, nothing closes
    // the dialog.
    dlg.MapCommand(IDOK, [&] { ++ok; });
    dlg.MapCommand(IDCANCEL, [&] { ++cancel; });
    dlg.Create(nullptr);
    ShowActive(dlg);
    QWidget* edit = dlg.GetDlgItem(11);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    dlg.close();  // closing by the frame is Cancel as well
    EXPECT_EQ(ok, 1);
    // Once for Escape and once for the closing of the frame.
    EXPECT_EQ(cancel, 2);
    EXPECT_EQ(dlg.okCalls + dlg.cancelCalls, 0);
    // Even the attempt to close leaves the dialog open, because the decision lies with the mapped
    // Cancel command.
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(DialogTest, EnterOnAFocusedButtonIsThatButtonsCommand) {
    TestDialog dlg(MakeTestTemplate());
    int clicks = 0;
    dlg.MapCommand(13, [&] { ++clicks; });
    dlg.Create(nullptr);
    ShowActive(dlg);
    dlg.GetDlgItem(13)->setFocus();
    // The focused button takes Enter before the default button does, so OK is not called.
    QTest::keyClick(dlg.GetDlgItem(13), Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dlg.okCalls, 0);
    // A disabled default button takes no Enter.
    dlg.EnableDlgItem(IDOK, FALSE);
    dlg.GetDlgItem(11)->setFocus();
    QTest::keyClick(dlg.GetDlgItem(11), Qt::Key_Return);
    EXPECT_EQ(dlg.okCalls, 0);
}

TEST_F(DialogTest, OkStaysOpenWhenTheControlsDoNotValidate) {
    TestDialog dlg(MakeTestTemplate());
    UINT number = 0;
    // Ties edit 11 to a number, so that any text that is not one makes OK fail.
    dlg.exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 11, number); };
    // Answers the message about the invalid number, which would otherwise wait for a click.
    SetMessageBoxHookForTesting([](const QString&, UINT) { return IDOK; });
    dlg.Create(nullptr);  // loads 0 into edit 11
    ShowActive(dlg);
    dlg.SetDlgItemText(11, "x");
    QTest::keyClick(dlg.GetDlgItem(11), Qt::Key_Return);
    // The call is counted although validation then keeps the dialog open.
    EXPECT_EQ(dlg.okCalls, 1);
    EXPECT_TRUE(dlg.isVisible());
    SetMessageBoxHookForTesting({});
}

TEST_F(DialogTest, DoModalRunsUntilEndDialogThenDestroysTheWindow) {
    TestDialog dlg(MakeTestTemplate(DLG_CAPTION | DLG_SYSMENU | DLG_MODALFRAME));
    dlg.Record(WM_DESTROY);
    // Keeps the handle from the time of the run, because the dialog gives it up at the end.
    HWND during = nullptr;
    // Escape while the box runs; a fallback ends a run that did not take the key.
    QTimer::singleShot(0, &dlg, [&] {
        during = dlg.GetSafeHwnd();
        QTest::keyClick(dlg.GetDlgItem(11), Qt::Key_Escape);
    });
    // The value -99 differs from every expected result, so a run ended this way fails the check
    // instead of hanging.
    QTimer::singleShot(3000, &dlg, [&] { dlg.EndDialog(-99); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_NE(during, nullptr);
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    // The old handle no longer leads to a window, and posting to it below fails as well.
    EXPECT_EQ(CWnd::FromHandle(during), nullptr);
    // The destroy message arrives exactly once in a run.
    EXPECT_EQ(dlg.Messages(WM_DESTROY).size(), 1u);
    EXPECT_EQ(dlg.GetDlgItem(11), nullptr);
    EXPECT_EQ(PostMessage(during, WM_USER, 0, 0), FALSE);

    // The object runs again from its template, now with Enter.
    QTimer::singleShot(0, &dlg, [&] { QTest::keyClick(dlg.GetDlgItem(11), Qt::Key_Return); });
    // The template is kept, so a second run builds new controls. The timer above finds edit 11
    // among them because it looks it up only when it fires.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.windowTitle(), "");
}

TEST_F(DialogTest, AVisibleTemplateShowsOnceInitialised) {
    TestDialog dlg(MakeTestTemplate(DLG_VISIBLE | DLG_SYSMENU));
    // Both flags start with the opposite of what is expected, so a hook that never ran would fail
    // the test.
    bool visibleDuringInit = true;
    dlg.afterInit = [&] { visibleDuringInit = dlg.isVisible(); };
    bool visibleDuringRun = false;
    QTimer::singleShot(0, &dlg, [&] {
        visibleDuringRun = dlg.isVisible() && dlg.isModal();
        dlg.EndDialog(5);
    });
    QTimer::singleShot(3000, &dlg, [&] { dlg.EndDialog(-99); });
    // DoModal returns the value that was passed to EndDialog.
    EXPECT_EQ(dlg.DoModal(), 5);
    EXPECT_FALSE(visibleDuringInit);
    EXPECT_TRUE(visibleDuringRun);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(DialogTest, EndDialogDuringInitialisationSkipsTheRun) {
    TestDialog dlg(MakeTestTemplate());
    dlg.afterInit = [&] { dlg.EndDialog(7); };
    // Nothing else would end this dialog, so a loop that started anyway would not return.
    EXPECT_EQ(dlg.DoModal(), 7);
}

// A window of its own gets the same frame from its template whether it is created modeless or
// run modally: a title only with a caption, the close button only with the system menu too.
TEST_F(DialogTest, TheTemplateStyleGivesTheSameFrameModelessAndModal) {
    struct Case {
        unsigned style;
        bool title;
        bool close;
    } cases[] = {
        {DLG_CAPTION | DLG_SYSMENU, true, true},
        {DLG_CAPTION, true, false},
        {DLG_SYSMENU, false, false},
    };
    // The close button needs both styles: DLG_CAPTION alone gives a title without it, and
    // DLG_SYSMENU alone gives a window with neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        TestDialog modeless(MakeTestTemplate(c.style));
        modeless.Create(nullptr);
        Qt::WindowFlags modal;
        TestDialog run(MakeTestTemplate(c.style));
        run.afterInit = [&] {
            // The flags are copied during the run, because the window no longer exists once
            // DoModal returns.
            modal = run.windowFlags();
            run.EndDialog(1);
        };
        ASSERT_EQ(run.DoModal(), 1);
        // The two windows differ only in their type, which the mask singles out. The frame flags
        // compared below must be the same for both.
        EXPECT_EQ(modeless.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        EXPECT_EQ(modal & Qt::WindowType_Mask, Qt::Dialog);
        for (const Qt::WindowFlags flags : {modeless.windowFlags(), modal}) {
            EXPECT_EQ(flags.testFlag(Qt::WindowTitleHint), c.title);
            // A template without a caption makes the window frameless.
            EXPECT_EQ(flags.testFlag(Qt::FramelessWindowHint), !c.title);
            EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.close);
            EXPECT_EQ(flags.testFlag(Qt::WindowSystemMenuHint), c.close);
        }
    }
}

TEST_F(DialogTest, CreateWithAnOwnerMakesAChildThatWaitsToBeShown) {
    TestDialog owner(MakeTestTemplate());
    owner.Create(nullptr);
    ShowActive(owner);
    DialogTemplate pageTemplate = MakeTestTemplate(DLG_VSCROLL);
    TestDialog page(pageTemplate);
    ASSERT_EQ(page.Create(&owner), TRUE);
    EXPECT_EQ(page.Create(&owner), FALSE);  // once
    EXPECT_EQ(page.GetParent(), &owner);
    EXPECT_EQ(page.parentWidget(), &owner);
    // With an owner the page lies inside the owner's window and is not a window of its own.
    EXPECT_FALSE(page.isWindow());
    EXPECT_FALSE(page.isVisible());
    page.show();
    EXPECT_TRUE(page.GetDlgItem(11)->isVisible());

    // Destroying the owner's window destroys the page's as well, after the owner's own.
    std::vector<const char*> order;
    owner.MapMessage(WM_DESTROY, [&](WPARAM, LPARAM) {
        order.push_back("owner");
        return LRESULT{0};
    });
    page.MapMessage(WM_DESTROY, [&](WPARAM, LPARAM) {
        order.push_back("page");
        return LRESULT{0};
    });
    // Read before the destruction, after which the page no longer has a handle to give.
    const HWND pageHandle = page.GetSafeHwnd();
    owner.DestroyWindow();
    // Two entries in total mean that each window got its destroy message once.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_STREQ(order[0], "owner");
    EXPECT_STREQ(order[1], "page");
    EXPECT_EQ(CWnd::FromHandle(pageHandle), nullptr);
}

TEST_F(DialogTest, LeftClicksOutsideControlsReachTheDialog) {
    TestDialog dlg(MakeTestTemplate());
    dlg.Record(WM_LBUTTONDOWN);
    dlg.Create(nullptr);
    ShowActive(dlg);
    // The clicks go to the native window, not to a chosen widget, so Qt itself finds what lies
    // under each point, as it does with a real mouse.
    QWindow* window = dlg.windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(420, 300));  // empty area
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 12));    // over a label
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(90, 15));    // into edit 11
    const auto clicks = dlg.Messages(WM_LBUTTONDOWN);
    // Two of three: the click into the edit is taken by the edit.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(GET_X_LPARAM(clicks[0].lParam), 420);
    EXPECT_EQ(GET_Y_LPARAM(clicks[0].lParam), 300);
    // The position is in the dialog's coordinates. Label 10 starts at (8, 8), so in its own
    // coordinates the same point would be (12, 4).
    EXPECT_EQ(GET_X_LPARAM(clicks[1].lParam), 20);
    EXPECT_EQ(GET_Y_LPARAM(clicks[1].lParam), 12);
    EXPECT_TRUE(clicks[0].wParam & MK_LBUTTON);
}

TEST(MessageBoxTest, BoxesGoThroughTheHookWithTextAndType) {
    QString seenText;
    // Starts with a value that neither call uses, so the checks prove that the hook was given the
    // type.
    UINT seenType = 99;
    SetMessageBoxHookForTesting([&](const QString& text, UINT type) {
        seenText = text;
        seenType = type;
        return IDCANCEL;
    });
    // The caller gets the hook's answer. Without a type argument the box is a plain MB_OK.
    EXPECT_EQ(AfxMessageBox(QStringLiteral("请选择合适的波特率")), IDCANCEL);
    EXPECT_EQ(seenText, QStringLiteral("请选择合适的波特率"));
    EXPECT_EQ(seenType, MB_OK);
    AfxMessageBox("x", MB_ICONEXCLAMATION);
    EXPECT_EQ(seenType, MB_ICONEXCLAMATION);
    // The hook refers to local variables of this test, so it is removed before they go.
    SetMessageBoxHookForTesting({});
}

TEST(MetricsTest, TheScreenSizeCanBeSetForATest) {
    // The real width is read before it is replaced, to compare with at the end.
    const int realWidth = GetSystemMetrics(SM_CXSCREEN);
    EXPECT_GT(realWidth, 0);
    SetScreenSizeForTesting(1366, 768);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1366);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    // The icon sizes do not follow the screen size set above.
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
    // An index that is not supported gives 0.
    EXPECT_EQ(GetSystemMetrics(77), 0);
    // A size of 0 x 0 brings back the real screen, so that later tests do not see the false one.
    SetScreenSizeForTesting(0, 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), realWidth);
}

}  // namespace
