// The IP-address control: typing across fields, limits, blanks and the host-order value.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "platform/IPAddressCtrl.h"

namespace {

class IPAddressCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctrl.resize(176, 26);
        ctrl.show();
        ctrl.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&ctrl));
        fields = ctrl.findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 4);
        ctrl.setFocus();
    }
    // Types into whichever field has the focus, as a person would.
    void Type(const QString& text) {
        for (QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    QString Text() const {
        QStringList parts;
        for (QLineEdit* f : fields) parts << f->text();
        return parts.join('|');
    }

    CIPAddressCtrl ctrl;
    QList<QLineEdit*> fields;
};

TEST_F(IPAddressCtrlTest, TypingAnAddressMovesAcrossTheFields) {
    ASSERT_EQ(QApplication::focusWidget(), fields[0]);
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
    Type("256.999.7");
    EXPECT_EQ(Text(), "255|255|255|7");
}

TEST_F(IPAddressCtrlTest, OnlyDigitsGoIn) {
    Type("1a-b 2");
    EXPECT_EQ(fields[0]->text(), "12");
    Type("..");  // the first dot closes the field, the second meets an empty one
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
    EXPECT_EQ(fields[1]->text(), "");
}

TEST_F(IPAddressCtrlTest, BlankFieldsReadAsZeroAndAreNotCounted) {
    Type("192.168.1");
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
    EXPECT_EQ(fields[0]->cursorPosition(), 2);
    QTest::keyClick(fields[0], Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
    QTest::keyClick(fields[1], Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), fields[0]);
}

}  // namespace
