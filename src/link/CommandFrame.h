#pragma once

// Command frames sent to the device: FA FB, code, payload length n, n payload bytes,
// 00 00 FC FD. Multi-byte payload values are big-endian.

#include <QString>
#include <cstdint>

#include "link/DeviceConfig.h"
#include "link/LinkOutput.h"
#include "link/Protocol.h"

constexpr int CMD_BUF_SIZE = 200;

// The page's values that commands carry. Addresses are host order (first octet most
// significant); ports contribute their low 16 bits.
struct CommandValues {
    uint32_t deviceIp = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    uint32_t localPort[CHANNEL_COUNT] = {};
    uint32_t remotePort[CHANNEL_COUNT] = {};
    uint32_t remoteIp[CHANNEL_COUNT] = {};
    uint8_t baudCode[CHANNEL_COUNT] = {};  // 1..8
    uint8_t stopSel[CHANNEL_COUNT] = {};
    uint8_t dataSel[CHANNEL_COUNT] = {};
    uint8_t paritySel[CHANNEL_COUNT] = {};
    uint8_t macToSet[6] = {};
};

// Wipes `cmdBuf` (leaving FA FB at its start) and `cmdLen`, then builds the frame for `code`.
// `channelIndex` (0..7) is used by codes 2 to 5 only. Returns whether a frame was built: not
// for a channel index above 7 nor for a code that is no command; `cmdLen` is its length (0
// otherwise).
bool EncodeCommand(int code, unsigned channelIndex, const CommandValues& values,
                   uint8_t (&cmdBuf)[CMD_BUF_SIZE], int32_t& cmdLen);

// The page's form of EncodeCommand: a channel index above 7 builds nothing and shows nothing;
// an unknown code puts "下发命令码出错code=N.\r\n" into `message` and shows it on the
// status line. Returns whether a frame was built; `cmdLen` is its length (0 otherwise).
bool BuildCommand(int code, unsigned channelIndex, const CommandValues& values,
                  uint8_t (&cmdBuf)[CMD_BUF_SIZE], int32_t& cmdLen, QString& message,
                  LinkOutput& out);
