// Key presses and wheel turns offered to the dialog's PreTranslateMessage before delivery.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "test_dialog.h"

namespace {

// Every test starts with the dialog active and the focus in edit 11. The dialog's own
// PreTranslateMessage records each message it is offered, and the tests read that record.
class PreTranslateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(dlg.Create(nullptr), TRUE);
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(11));
        edit->setFocus();
    }
    // Reduces the record to the virtual keys of WM_KEYDOWN, in order of arrival. It also checks
    // that each message names the dialog as its window, even when the key was pressed in a child.
    std::vector<WPARAM> KeysDown() const {
        std::vector<WPARAM> keys;
        for (const MSG& m : dlg.pretranslated) {
            if (m.message == WM_KEYDOWN) {
                EXPECT_EQ(m.hwnd, dlg.GetSafeHwnd());
                keys.push_back(m.wParam);
            }
        }
        return keys;
    }

    TestDialog dlg{MakeTestTemplate(DLG_VSCROLL)};
    QLineEdit* edit = nullptr;
};

TEST_F(PreTranslateTest, EveryKeyPressIsOfferedOnceWithItsVirtualKey) {
    // Page Down is ignored by the edit and travels up to the dialog; 'a' is taken by the edit.
    QTest::keyClick(edit, Qt::Key_PageDown);
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_Up);
    // Control 12 is the IP-address control and the key goes to a line edit inside it, so the press
    // starts more than one level below the dialog and must still be offered just once.
    QTest::keyClick(dlg.GetDlgItem(12)->findChild<QLineEdit*>(), Qt::Key_PageUp);
    QTest::keyClick(&dlg, Qt::Key_F1);
    EXPECT_EQ(KeysDown(), (std::vector<WPARAM>{VK_NEXT, 'A', VK_UP, VK_PRIOR, VK_F1}));
    // The press still reached the edit (whose text the first focus had selected).
    EXPECT_EQ(edit->text(), "a");
}

TEST_F(PreTranslateTest, TheKeyTableCoversTheDialogAndScrollKeys) {
    const struct {
        Qt::Key key;
        WPARAM vk;
    } table[] = {{Qt::Key_Return, VK_RETURN}, {Qt::Key_Enter, VK_RETURN},
                 {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Space, VK_SPACE},
                 {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT},
                 {Qt::Key_End, VK_END},       {Qt::Key_Home, VK_HOME},
                 {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
                 {Qt::Key_Right, VK_RIGHT},   {Qt::Key_Down, VK_DOWN},
                 {Qt::Key_F1, VK_F1},         {Qt::Key_7, '7'}};
    // Return and Escape lead to these commands; empty handlers keep the dialog in place for the
    // rows that follow.
    dlg.MapCommand(IDOK, [] {});
    dlg.MapCommand(IDCANCEL, [] {});
    for (const auto& row : table) {
        dlg.pretranslated.clear();
        QTest::keyClick(edit, row.key);
        // Stops before the index below when nothing was recorded, and catches a key offered twice
        // on its way up.
        ASSERT_EQ(KeysDown().size(), 1u) << row.key;
        EXPECT_EQ(KeysDown()[0], row.vk) << row.key;
    }
}

TEST_F(PreTranslateTest, TrueConsumesTheKey) {
    dlg.consumeKeys = true;
    // The template gives this edit the text "abc"; it is emptied so that any text found later must
    // have come from the key.
    edit->clear();
    QTest::keyClick(edit, Qt::Key_B);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(dlg.cancelCalls, 0);
    // A consumed key is still recorded, since the filter stores the message before it answers
    // TRUE.
    EXPECT_EQ(KeysDown().size(), 2u);
}

TEST_F(PreTranslateTest, EscapeGoesOnToTheDialogAfterTheFilter) {
    // The check runs inside the command handler: one recorded message at that moment means the
    // filter saw Escape before the command ran.
    dlg.MapCommand(IDCANCEL, [this] { EXPECT_EQ(dlg.pretranslated.size(), 1u); });
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(KeysDown(), (std::vector<WPARAM>{VK_ESCAPE}));
}

TEST_F(PreTranslateTest, WindowsOverTheDialogAreNotItsOwn) {
    // The box has the dialog as its parent but is a window of its own, so a key pressed in it is
    // not offered to the dialog.
    QMessageBox box(QMessageBox::Warning, "t", "x", QMessageBox::Ok, &dlg);
    box.show();
    QTest::keyClick(&box, Qt::Key_PageDown);
    EXPECT_TRUE(KeysDown().empty());
}

TEST_F(PreTranslateTest, WheelTurnsAreOfferedOnceAndCanBeConsumed) {
    dlg.Record(WM_MOUSEWHEEL);
    TurnWheel(edit, QPoint(5, 5), -120);  // travels up from the edit to the dialog
    ASSERT_EQ(dlg.pretranslated.size(), 1u);
    EXPECT_EQ(dlg.pretranslated[0].message, WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(dlg.pretranslated[0].wParam), -120);
    // The filter answers FALSE for wheel messages, so the same turn also reaches the message map,
    // once.
    EXPECT_EQ(dlg.Messages(WM_MOUSEWHEEL).size(), 1u);

    // Records through the base class first and then answers TRUE for the wheel alone, so the test
    // can tell an offered message from a delivered one.
    struct Consuming : TestDialog {
        using TestDialog::TestDialog;
        BOOL PreTranslateMessage(MSG* pMsg) override {
            TestDialog::PreTranslateMessage(pMsg);
            return pMsg->message == WM_MOUSEWHEEL ? TRUE : FALSE;
        }
    };
    Consuming other(MakeTestTemplate(DLG_NONE));
    other.Record(WM_MOUSEWHEEL);
    other.Create(nullptr);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    TurnWheel(other.GetDlgItem(11), QPoint(5, 5), 120);
    EXPECT_EQ(other.pretranslated.size(), 1u);
    // The turn was offered once but stopped there, so the recording handler never ran.
    EXPECT_TRUE(other.Messages(WM_MOUSEWHEEL).empty());
}

}  // namespace
