#pragma once

// A page talking to an emulated device over loopback. Each test names its own address
// (127.0.3.x), since the device port is fixed.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "emulator/DeviceEmulator.h"
#include "page_fixture.h"
#include "support/wait.h"

class DeviceTest : public PageTest {
  public:
    QWidget* Control(int id) const { return Item(id); }

  protected:
    // Starts an emulated device on `address`:65530.
    DeviceEmulator& StartDevice(const char* address, EmulatorOptions options = {});
    // Starts the page (unless it runs), sets the target address and connects.
    void Connect(const char* address);
    void Press(int id);
    // Waits for the next frame the device receives and returns it (empty on timeout).
    QByteArray NextFrame();

    // The two looks of the connection state: the connect button's text, the target address and
    // a sample of the device controls from every kind and both ends of the range.
    void ExpectConnectedLook() const;
    void ExpectDisconnectedLook() const;

    QString Status() const;
    QString Log() const;
    QString Text(int id) const;
    void SetText(int id, const QString& text);

    std::unique_ptr<DeviceEmulator> m_device;
    std::vector<QByteArray> m_frames;  // frames the device received, oldest first
    size_t m_nextFrame = 0;
};

using quillet::test::Settle;
using quillet::test::WaitFor;
