#pragma once

// The device server's configuration as the tool keeps it: 71 consecutive 32-bit words, the
// exact image stored in users.dat. Addresses are held with the first octet in the most
// significant byte; the MAC bytes are in transmission order.

#include <cstddef>
#include <cstdint>

constexpr int DEVICE_PORT = 65530;
constexpr int CHANNEL_COUNT = 8;

struct DeviceConfig {
    uint32_t reserved[2] = {};  // never set
    uint32_t deviceIp = 0;
    uint32_t netmask = 0;
    uint32_t gateway = 0;
    uint8_t mac[6] = {};
    uint8_t macReserved[2] = {};            // never set
    uint32_t workMode[CHANNEL_COUNT] = {};  // 0 = TCP server, anything else = TCP client
    uint32_t localPort[CHANNEL_COUNT] = {};
    uint32_t remotePort[CHANNEL_COUNT] = {};
    uint32_t remoteIp[CHANNEL_COUNT] = {};
    int32_t baudRate[CHANNEL_COUNT] = {};  // bits per second, 0 while never reported
    int32_t dataBits[CHANNEL_COUNT] = {};  // 7 or 8
    int32_t parity[CHANNEL_COUNT] = {};    // 0 none, 1 odd, 2 even, 3 both bits set
    int32_t stopBits[CHANNEL_COUNT] = {};  // 1 or 2

    // Every field, the reserved ones included: equal records are equal images.
    friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

constexpr std::size_t DEVICE_CONFIG_SIZE = 284;

static_assert(sizeof(DeviceConfig) == DEVICE_CONFIG_SIZE);
static_assert(offsetof(DeviceConfig, reserved) == 0);
static_assert(offsetof(DeviceConfig, deviceIp) == 8);
static_assert(offsetof(DeviceConfig, netmask) == 12);
static_assert(offsetof(DeviceConfig, gateway) == 16);
static_assert(offsetof(DeviceConfig, mac) == 20);
static_assert(offsetof(DeviceConfig, macReserved) == 26);
static_assert(offsetof(DeviceConfig, workMode) == 28);
static_assert(offsetof(DeviceConfig, localPort) == 60);
static_assert(offsetof(DeviceConfig, remotePort) == 92);
static_assert(offsetof(DeviceConfig, remoteIp) == 124);
static_assert(offsetof(DeviceConfig, baudRate) == 156);
static_assert(offsetof(DeviceConfig, dataBits) == 188);
static_assert(offsetof(DeviceConfig, parity) == 220);
static_assert(offsetof(DeviceConfig, stopBits) == 252);
