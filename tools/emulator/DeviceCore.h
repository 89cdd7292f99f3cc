#pragma once

// The device's answers: applies one command frame to the working configuration and returns the
// replies it is answered with. Knows nothing of sockets, timing or the shape of the stream.

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <optional>
#include <vector>

#include "emulator/EmulatorState.h"

namespace emulator {

struct DeviceBehaviour {
    bool shortBlock = false;   // configuration blocks of three channels (72 bytes)
    bool failChanges = false;  // a failure notice after each change reply
    bool macFail = false;      // set-MAC refused
};

class DeviceCore {
  public:
    // Keeps a new stored configuration (a confirm or a new MAC); false when it could not be kept,
    // and the device then reports failure and keeps the old one.
    using Persist = std::function<bool(const EmulatorState&)>;

    DeviceCore(const EmulatorState& initial, DeviceBehaviour behaviour, Persist persist);

    // `frame` is a whole, well-formed command frame as CommandParser returns it.
    std::vector<QByteArray> Answer(QByteArrayView frame);

    EmulatorState working;
    EmulatorState stored;

  private:
    // Commands 2 to 5; nothing when the channel number is outside 1..8.
    std::optional<QByteArray> ChangeChannel(uint8_t code, QByteArrayView payload);
    bool Keep(const EmulatorState& next);

    DeviceBehaviour m_behaviour;
    Persist m_persist;
};

}  // namespace emulator
