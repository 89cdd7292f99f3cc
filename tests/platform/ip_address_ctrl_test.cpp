// The IP-address control: typing across fields, limits, blanks and the host-order value.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "platform/IPAddressCtrl.h"
#include "support/addresses.h"

namespace {

using quillet::test::HostOrder;

// Each test gets its own control, shown and active. The tests read `fields` as left to right, so
// fields[0] holds the most significant byte. Focus is given to the control itself, and the tests
// expect it to arrive in fields[0].
class IPAddressCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctrl.resize(176, 26);
        ctrl.show();
        ctrl.activateWindow();
        // The application has a focus widget only while one of its windows is active, and Type
        // sends its keys to that widget. A failed assertion here also keeps the test body from
        // running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&ctrl));
        fields = ctrl.findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 4);
        ctrl.setFocus();
    }
    // Types into whichever field has the focus, as a person would: '\b' is Backspace, '\x16'
    // is Ctrl+V.
    void Type(const QString& text) {
        // The focus widget is looked up again for each character, because a dot, a third digit or
        // a Backspace can move the focus in the middle of the string.
        for (QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            if (c == QChar(0x16)) {
                QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClicks(focus, QString(c));
            }
        }
    }
    QString Text() const {
        QStringList parts;
        // A blank field leaves nothing between the bars, so it can be told apart from a field that
        // shows 0.
        for (QLineEdit* f : fields) parts << f->text();
        return parts.join('|');
    }

    CIPAddressCtrl ctrl;
    QList<QLineEdit*> fields;
};

TEST_F(IPAddressCtrlTest, TypingAnAddressMovesAcrossTheFields) {
    ASSERT_EQ(QApplication::focusWidget(), fields[0]);
    // "192" and "168" are full at three digits and have already moved the focus, so the dots after
    // them must not skip a field. The dot after the single "1" does the moving.
    Type("192.168.1.5");
    EXPECT_EQ(Text(), "192|168|1|5");
    DWORD value = 0;
    EXPECT_EQ(ctrl.GetAddress(value), 4);
    EXPECT_EQ(value, 0xC0A80105u);
}

TEST_F(IPAddressCtrlTest, ValuesAbove255AreHeldTo255) {
    Type("300");
    EXPECT_EQ(fields[0]->text(), "255");
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);  // three digits: on to the next field
    // Typing goes on in the second field: 256 becomes 255 and moves on, its dot is absorbed, 999
    // becomes 255 in the third field, and 7 lands in the last.
    Type("256.999.7");
    EXPECT_EQ(Text(), "255|255|255|7");
}

TEST_F(IPAddressCtrlTest, OnlyDigitsGoIn) {
    // The letters, the dash and the space are dropped without closing the field, so 1 and 2 join
    // as 12.
    Type("1a-b 2");
    EXPECT_EQ(fields[0]->text(), "12");
    Type("..");  // the first dot closes the field, the second meets an empty one
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
    EXPECT_EQ(fields[1]->text(), "");
}

TEST_F(IPAddressCtrlTest, BlankFieldsReadAsZeroAndAreNotCounted) {
    Type("192.168.1");
    // Starting from 1 shows that GetAddress writes the value even when a field is blank.
    DWORD value = 1;
    EXPECT_EQ(ctrl.GetAddress(value), 3);
    EXPECT_EQ(value, 0xC0A80100u);  // 192.168.1.0
    ctrl.ClearAddress();
    EXPECT_EQ(ctrl.GetAddress(value), 0);
    EXPECT_EQ(value, 0u);
}

TEST_F(IPAddressCtrlTest, SetAddressShowsTheMostSignificantByteFirst) {
    ctrl.SetAddress(0xFFFFFF00u);
    EXPECT_EQ(Text(), "255|255|255|0");
    ctrl.SetAddress(0x0A000005u);
    EXPECT_EQ(Text(), "10|0|0|5");
    DWORD value = 0;
    EXPECT_EQ(ctrl.GetAddress(value), 4);
    EXPECT_EQ(value, 0x0A000005u);
}

TEST_F(IPAddressCtrlTest, BackspaceAndArrowsCrossFieldBorders) {
    Type("10.2");
    QTest::keyClick(fields[1], Qt::Key_Backspace);  // deletes the 2
    QTest::keyClick(fields[1], Qt::Key_Backspace);  // at the start: back into the first field
    EXPECT_EQ(QApplication::focusWidget(), fields[0]);
    // Position 2 is the end of "10": crossing the border puts the cursor behind the last digit,
    // ready for the next Backspace.
    EXPECT_EQ(fields[0]->cursorPosition(), 2);
    QTest::keyClick(fields[0], Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
    QTest::keyClick(fields[1], Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), fields[0]);
}

// The operator clicks into the first field, selects it (a double click) and types: whatever
// the control held before, the address typed is the address read.
TEST_F(IPAddressCtrlTest, TypingOverAnyContentGivesTheAddressTyped) {
    struct Case {
        const char* what;
        const char* before;  // "" for a blank control
        const char* keys;
        const char* clipboard;
        DWORD expected;
    };
    const Case cases[] = {
        {"the same address again", "192.168.1.200", "192.168.1.200", "", 0xC0A801C8u},
        {"dot after an automatic move", "192.168.1.200", "127.0.0.14", "", 0x7F00000Eu},
        {"mask over the mask", "255.255.255.0", "255.255.255.0", "", 0xFFFFFF00u},
        {"short fields over long ones", "192.168.1.200", "10.0.0.5", "", 0x0A000005u},
        {"into a blank control", "", "172.16.20.3", "", 0xAC101403u},
        {"dot in an empty field", "", ".10..0.0.5", "", 0x0A000005u},
        {"dot at the start of a field", "192.168.1.200", "10..0..0..5", "", 0x0A000005u},
        {"dot after a move into an empty field", "", "192..168.1.5", "", 0xC0A80105u},
        {"backspace across fields", "192.168.1.200", "192.168.1.5\b\b\b2.7", "", 0xC0A80207u},
        {"backspace through two fields", "192.168.1.200", "10.0.0.5\b\b\b\b\b3.4.5", "",
         0x0A030405u},
        {"paste a whole address", "192.168.1.200", "\x16", "10.0.0.5", 0x0A000005u},
        {"paste with blanks around", "", "\x16", " 127.0.60.1\n", 0x7F003C01u},
        {"paste of digits into one field", "192.168.1.200", "\x16", "10", 0x0AA801C8u},
        {"paste of something else", "192.168.1.200", "\x16", "host.example", 0xC0A801C8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.before) {
            ctrl.SetAddress(HostOrder(c.before));
        } else {
            ctrl.ClearAddress();
        }
        // The clipboard is set for every row, even to an empty text, so that no row can paste what
        // an earlier one left.
        QApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));
        // The double click selects the first field's text, so the first key replaces it, and
        // brings the focus back from wherever the previous row ended.
        QTest::mouseDClick(fields[0], Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), fields[0]);
        Type(QString::fromLatin1(c.keys));
        DWORD value = 0;
        ctrl.GetAddress(value);
        EXPECT_EQ(value, c.expected) << Text().toStdString();
    }
}

// A dotted address dropped on any field fills the control as Ctrl+V does; other text goes
// into the field the way the field takes it.
TEST_F(IPAddressCtrlTest, DroppedTextGoesInAsAPasteWould) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"10.0.0.5", "10|0|0|5"},
        {" 127.0.60.1\n", "127|0|60|1"},
        {"host.example", "192|168|1|200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ctrl.SetAddress(HostOrder("192.168.1.200"));
        QMimeData data;
        data.setText(QString::fromLatin1(c.text));
        // The drop lands on the third field, so 10|0|0|5 shows that a whole address is spread from
        // the first field on, wherever it is dropped.
        const QPointF at = fields[2]->rect().center();
        // A drop is preceded by a drag enter, so both are sent in that order. The events only
        // point to `data`, which must outlive them.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fields[2], &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fields[2], &drop);
        EXPECT_EQ(Text().toStdString(), c.expected);
    }
}

}  // namespace
