// Addresses typed into the page's address controls over what they already show, as an operator
// types them, reach the device unchanged; each address control is one tab stop. Addresses
// 127.0.60.1-9.

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "device_fixture.h"

namespace {

class AddressTypingTest : public DeviceTest {
  protected:
    QLineEdit* Field(int id, int index) const {
        const auto fields = Control(id)->findChildren<QLineEdit*>();
        return fields.size() == 4 ? fields[index] : nullptr;
    }
    // Double-clicks the first field, which selects it, and types `keys`.
    void TypeOver(int id, const char* keys) {
        QLineEdit* first = Field(id, 0);
        ASSERT_NE(first, nullptr);
        QTest::mouseDClick(first, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), first);
        for (const char* k = keys; *k; ++k) {
            QTest::keyClicks(QApplication::focusWidget(), QString(QLatin1Char(*k)));
        }
    }
};

TEST_F(AddressTypingTest, TypedAddressesAreTheConnectTargetAndGoOutInCommand1) {
    StartDevice("127.0.60.1");
    StartPage();
    ASSERT_EQ(AddressOf(1188), HostOrder("192.168.1.200"));
    TypeOver(1188, "127.0.60.1");
    Press(1171);
    EXPECT_TRUE(WaitFor([&] { return Status() == QStringLiteral("建立了到127.0.60.1的连接."); }))
        << Status().toStdString();
    ASSERT_TRUE(m_page->m_bConnected);

    TypeOver(1189, "192.168.1.200");  // over the same address
    TypeOver(1190, "255.255.255.0");  // over the same mask
    TypeOver(1191, "10.0.0.1");       // over 192.168.1.1
    Press(1201);
    EXPECT_EQ(NextFrame().toHex(' '),
              QByteArray::fromHex("FA FB 01 0C C0 A8 01 C8 FF FF FF 00 0A 00 00 01 00 00 FC FD")
                  .toHex(' '));
}

TEST_F(AddressTypingTest, ShiftTabFromAnyFieldLeavesForThePreviousTabStop) {
    StartPage();  // disconnected: 1171 is the stop before 1188
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        QLineEdit* field = Field(1188, index);
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), Control(1171));
    }
}

}  // namespace
