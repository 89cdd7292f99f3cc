#pragma once

// The emulated device's configuration: what a query reports and what a confirm keeps. Addresses
// are held with the first octet in the most significant byte, as they go on the wire.

#include <QString>
#include <array>
#include <cstdint>

constexpr int EMULATOR_CHANNELS = 8;

struct EmulatorChannel {
    uint8_t workMode = 0;  // 0 = TCP server, anything else = TCP client
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint32_t remoteIp = 0;
    uint8_t serial = 0;  // baud code bits 0-3, stop flag 4, data flag 5, parity 6-7

    bool operator==(const EmulatorChannel&) const = default;
};

struct EmulatorState {
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 12> chipId{};
    std::array<EmulatorChannel, EMULATOR_CHANNELS> channels{};

    bool operator==(const EmulatorState&) const = default;

    // The configuration a new device ships with.
    static EmulatorState Factory();
};

namespace emulator {

// The state file: a line-oriented text, see README.md. Keys missing from a file keep their
// factory values.
QString StateToText(const EmulatorState& state);
// Parses a state text over `state`; on failure `state` is unchanged and `error` names the line.
bool StateFromText(const QString& text, EmulatorState& state, QString* error);

// Reads the file into `state`. A missing file is not an error: `state` is left as it is and
// `existed` becomes false. Anything but a regular file (a FIFO, a device, a directory, a
// symbolic link, even a dangling one) and a file over 64 KiB are errors; nothing here waits.
bool LoadStateFile(const QString& path, EmulatorState& state, bool* existed, QString* error);
// Replaces the file in one step once the new one is complete and on disk, so a crash or a full
// file system never leaves half a file behind; a failure leaves the old file and says why. A
// symbolic link or anything but a regular file in the file's place is refused.
bool SaveStateFile(const QString& path, const EmulatorState& state, QString* error);

}  // namespace emulator
