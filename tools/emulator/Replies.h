#pragma once

// Reply frames as the device sends them: FA FB, code, payload length n, n payload bytes,
// 00 00 FC FD. Ports are two bytes and addresses four, most significant first.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

#include "emulator/EmulatorState.h"

namespace emulator {

enum ReplyCode : uint8_t {
    REPLY_ADDRESSES = 33,
    REPLY_LOCAL_PORT = 34,
    REPLY_REMOTE_PORT = 35,
    REPLY_SERIAL = 36,
    REPLY_REMOTE_IP = 37,
    REPLY_CONFIRMED = 49,
    REPLY_CONFIG = 50,
    REPLY_MAC = 66,
    REPLY_MAC_SET = 68,
    REPLY_CHIP_ID = 119,
    REPLY_ACK = 121,
    REPLY_FAILURE = 226,
};

constexpr uint8_t MAC_SET_OK = 0x45;    // 'E'
constexpr uint8_t MAC_SET_FAIL = 0x46;  // 'F'
constexpr uint8_t ACK_BYTE = 0x06;
constexpr int FULL_BLOCK_PAYLOAD = 92;
constexpr int SHORT_BLOCK_PAYLOAD = 72;

QByteArray ReplyFrame(uint8_t code, QByteArrayView payload);

// 33: device IP, mask and gateway.
QByteArray AddressesReply(const EmulatorState& state);
// 34 or 35: channel number and port.
QByteArray PortReply(uint8_t code, uint8_t channel, uint16_t port);
// 36: channel number and settings byte.
QByteArray SerialReply(uint8_t channel, uint8_t settings);
// 37: channel number and remote address.
QByteArray RemoteIpReply(uint8_t channel, uint32_t ip);
// 49 or 50: the configuration block, eight channels in 92 bytes or three in 72.
QByteArray ConfigBlockReply(uint8_t code, const EmulatorState& state, bool shortBlock);
QByteArray MacReply(const std::array<uint8_t, 6>& mac);
QByteArray MacSetReply(uint8_t result);
QByteArray ChipIdReply(const std::array<uint8_t, 12>& chipId);
QByteArray AckReply();
// FA FB E2 00 00 00 FC FD.
QByteArray FailureReply();

}  // namespace emulator
