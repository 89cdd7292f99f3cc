/*
 * Drives the page by control id and collects the frames an emulated device receives. StartDevice
 * must come before Connect, as it makes the listener that Connect reaches through the page's own
 * button. From then on received frames queue up in m_frames, and NextFrame reads them through a
 * cursor.
 */
#include "device_fixture.h"

#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

// A failed listen is recorded but does not stop the test. Frames and the cursor outlive a second
// call, so unread frames of an earlier device come out first.
DeviceEmulator& DeviceTest::StartDevice(const char* address, EmulatorOptions options) {
    m_device = std::make_unique<DeviceEmulator>(options);
    EXPECT_TRUE(m_device->listen(QHostAddress(QString::fromLatin1(address))))
        << m_device->errorString().toStdString();
    QObject::connect(m_device.get(), &DeviceEmulator::frameReceived,
                     [this](const QByteArray& frame) { m_frames.push_back(frame); });
    return *m_device;
}

void DeviceTest::Connect(const char* address) {
    if (!m_page) StartPage();
    SetAddress(1188, HostOrder(address));
    Press(1171);
    const QString expected = QStringLiteral("建立了到%1的连接.").arg(QString::fromLatin1(address));
    ASSERT_TRUE(WaitFor([&] { return Status() == expected; })) << Status().toStdString();
}

// click() does nothing on a disabled button, so that state is checked first. The ASSERTs leave
// only this function; the caller carries on.
void DeviceTest::Press(int id) {
    auto* button = qobject_cast<QPushButton*>(Item(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
}

// Frames stay in the vector. A timeout leaves the cursor alone, so a late frame goes to the next
// call.
QByteArray DeviceTest::NextFrame() {
    if (!WaitFor([this] { return m_frames.size() > m_nextFrame; })) return {};
    return m_frames[m_nextFrame++];
}

namespace {

const int kDeviceControlSample[] = {1172, 1189, 1200, 1201, 1204, 1205, 1206,
                                    1207, 1208, 1239, 1240, 1271, 1272};

}  // namespace

void DeviceTest::ExpectConnectedLook() const {
    EXPECT_EQ(static_cast<QPushButton*>(Item(1171))->text(), QStringLiteral("断开"));
    EXPECT_FALSE(Item(1188)->isEnabled());
    for (int id : kDeviceControlSample) EXPECT_TRUE(Item(id)->isEnabled()) << id;
    // isHidden() tells whether the control itself was hidden, whatever its parents show; 1206 is
    // enabled here yet hidden.
    EXPECT_TRUE(Item(1206)->isHidden());
}

void DeviceTest::ExpectDisconnectedLook() const {
    EXPECT_EQ(static_cast<QPushButton*>(Item(1171))->text(), QStringLiteral("连接"));
    EXPECT_TRUE(Item(1188)->isEnabled());
    for (int id : kDeviceControlSample) EXPECT_FALSE(Item(id)->isEnabled()) << id;
    EXPECT_TRUE(Item(1206)->isHidden());
}

QString DeviceTest::Status() const {
    return static_cast<QLabel*>(Item(1004))->text();
}

QString DeviceTest::Log() const {
    return static_cast<QTextEdit*>(Item(1002))->toPlainText();
}

QString DeviceTest::Text(int id) const {
    return static_cast<QLineEdit*>(Item(id))->text();
}

void DeviceTest::SetText(int id, const QString& text) {
    static_cast<QLineEdit*>(Item(id))->setText(text);
}
