#pragma once

// Command frames sent to the device: FA FB, code, payload length n, n payload bytes,
// 00 00 FC FD. Multi-byte payload values are big-endian.

#include <QString>
#include <cstdint>

#include "link/DeviceConfig.h"
#include "link/LinkOutput.h"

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

// Command codes the device understands.
enum CommandCode : int {
    CMD_SET_IP = 1,
    CMD_SET_LOCAL_PORT = 2,
    CMD_SET_REMOTE_PORT = 3,
    CMD_SET_SERIAL = 4,
    CMD_SET_REMOTE_IP = 5,
    CMD_CONFIRM_CONFIG = 17,
    CMD_QUERY_CONFIG = 18,
    CMD_QUERY_MAC = 65,
    CMD_SET_MAC = 67,
};

// Wipes `cmdBuf` (leaving FA FB at its start) and `cmdLen`, then builds the frame for `code`.
// `channelIndex` (0..7) is used by codes 2 to 5 only; above 7 nothing is built and nothing is
// shown. An unknown code puts "下发命令码出错code=N.\r\n" into `message` and shows it on the
// status line. Returns whether a frame was built; `cmdLen` is its length (0 otherwise).
bool BuildCommand(int code, unsigned channelIndex, const CommandValues& values,
                  uint8_t (&cmdBuf)[CMD_BUF_SIZE], int32_t& cmdLen, QString& message,
                  LinkOutput& out);
