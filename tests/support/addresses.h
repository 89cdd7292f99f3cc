#pragma once

// IPv4 addresses in host order (first octet in the most significant byte), as the controls and
// the device record hold them.

#include <cstdint>

namespace quillet::test {

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The address of dotted-quad text; 0 for anything else.
std::uint32_t HostOrder(const char* dotted);

}  // namespace quillet::test
