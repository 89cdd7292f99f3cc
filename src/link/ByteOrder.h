/*
 * Reads and writes 16-bit and 32-bit numbers one byte at a time, so the result depends neither on
 * the host's byte order nor on the pointer's alignment.
 */
#pragma once

// Numbers in byte buffers: the wire carries them most significant byte first, users.dat least
// significant byte first.

#include <cstdint>

inline uint32_t GetBe16(const uint8_t* at) {
    return (uint32_t{at[0]} << 8) | at[1];
}

inline uint32_t GetBe32(const uint8_t* at) {
    // Each byte is widened before its shift: as a promoted int, 0x80 or more shifted by 24 would
    // reach the sign bit.
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Bits above the low 16 are dropped: 0x12345 is stored as 23 45.
inline void PutBe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline void PutBe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetLe32(const uint8_t* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
           (uint32_t{at[3]} << 24);
}

inline void PutLe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}
