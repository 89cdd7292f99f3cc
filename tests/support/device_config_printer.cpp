/*
 * Writes a DeviceConfig as braced, multi-line text for gtest's messages. PrintTo hands addresses
 * and per-channel arrays to two helpers that write to the same stream, so a number format set on
 * it carries over to them.
 */
#include "support/device_config_printer.h"

#include <cstdint>
#include <iomanip>

namespace {

void Address(std::ostream& os, std::uint32_t a) {
    // 0xC0A80102 comes out as 192.168.1.2.
    os << (a >> 24) << '.' << (a >> 16 & 0xFF) << '.' << (a >> 8 & 0xFF) << '.' << (a & 0xFF);
}

template <typename T>
void Channels(std::ostream& os, const char* name, const T (&values)[CHANNEL_COUNT]) {
    os << "\n  " << name << ':';
    for (const T& v : values) os << ' ' << v;
}

}  // namespace

void PrintTo(const DeviceConfig& c, std::ostream* os) {
    std::ostream& o = *os;
    o << "{reserved " << c.reserved[0] << ' ' << c.reserved[1] << "\n  deviceIp ";
    Address(o, c.deviceIp);
    o << " netmask ";
    Address(o, c.netmask);
    o << " gateway ";
    Address(o, c.gateway);
    o << "\n  mac" << std::hex << std::setfill('0');
    // Converting to unsigned prints a number instead of a character; setw holds for one item only,
    // so it is repeated.
    for (std::uint8_t b : c.mac) o << ' ' << std::setw(2) << unsigned{b};
    o << " macReserved";
    for (std::uint8_t b : c.macReserved) o << ' ' << std::setw(2) << unsigned{b};
    // Base and fill stay set on the stream, so they are reset before the decimal fields.
    o << std::dec << std::setfill(' ');
    Channels(o, "workMode", c.workMode);
    Channels(o, "localPort", c.localPort);
    Channels(o, "remotePort", c.remotePort);
    o << "\n  remoteIp:";
    for (std::uint32_t a : c.remoteIp) {
        o << ' ';
        Address(o, a);
    }
    Channels(o, "baudRate", c.baudRate);
    Channels(o, "dataBits", c.dataBits);
    Channels(o, "parity", c.parity);
    Channels(o, "stopBits", c.stopBits);
    o << '}';
}
