#pragma once

// The two records the history writer alternates between. Every byte of one differs from the
// same byte of the other, so a file that mixes them, or stops part-way, is told apart.

#include <cstdint>
#include <cstring>

#include "link/DeviceConfig.h"

namespace hardening {

constexpr uint8_t kRecordByteA = 0xA5;
constexpr uint8_t kRecordByteB = 0x5A;

inline DeviceConfig UniformRecord(uint8_t byte) {
    DeviceConfig c;
    std::memset(static_cast<void*>(&c), byte, sizeof c);
    return c;
}

}  // namespace hardening
