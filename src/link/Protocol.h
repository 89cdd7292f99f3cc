#pragma once

// The device protocol's facts, for every program that talks to a device: frame bytes, command
// and reply codes, the shape of each reply, which reply answers which command, when a reply
// confirms a command, and the baud rates behind the codes of the serial-settings byte.

#include <array>
#include <cstdint>

constexpr uint8_t FRAME_START_0 = 0xFA;
constexpr uint8_t FRAME_START_1 = 0xFB;
constexpr uint8_t COMMAND_END_0 = 0xFC;  // after the two zero bytes behind the payload
constexpr uint8_t COMMAND_END_1 = 0xFD;
constexpr int FRAME_OVERHEAD = 8;  // FA FB code length, four closing bytes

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

enum ReplyCode : uint8_t {
    REPLY_IP = 33,
    REPLY_LOCAL_PORT = 34,
    REPLY_REMOTE_PORT = 35,
    REPLY_SERIAL = 36,
    REPLY_REMOTE_IP = 37,
    REPLY_CONFIRM = 49,
    REPLY_CONFIG = 50,
    REPLY_MAC = 66,
    REPLY_SET_MAC = 68,
    REPLY_CHIP_ID = 119,
    REPLY_ACK = 121,
    REPLY_FAILURE = 226,  // the device's failure notice
};

// The configuration blocks (replies 49 and 50) come with 8 channels or with 3.
constexpr int CONFIG_BLOCK_FULL_LENGTH = 92;
constexpr int CONFIG_BLOCK_SHORT_LENGTH = 72;
constexpr int CONFIG_BLOCK_FULL_SIZE = CONFIG_BLOCK_FULL_LENGTH + FRAME_OVERHEAD;
constexpr int CONFIG_BLOCK_SHORT_SIZE = CONFIG_BLOCK_SHORT_LENGTH + FRAME_OVERHEAD;
constexpr int CONFIG_BLOCK_SHORT_CHANNELS = 3;
constexpr int MAC_REPLY_LENGTH = 6;
// Payload byte 0 of reply 68 when the device took the MAC ('E').
constexpr uint8_t MAC_SET_ACCEPTED = 0x45;

struct ReplyShape {
    int length;  // the payload length byte the code must carry; -1: not examined
    int size;    // whole frame, trailer included; 0: not a reply code
};

// The configuration blocks have the shape of their full form here; a block with the short
// length byte is CONFIG_BLOCK_SHORT_SIZE bytes long.
constexpr ReplyShape ReplyShapeOf(uint8_t code) {
    switch (code) {
        case REPLY_IP:
        case REPLY_CHIP_ID:
            return {12, 20};
        case REPLY_LOCAL_PORT:
        case REPLY_REMOTE_PORT:
            return {3, 11};
        case REPLY_SERIAL:
            return {2, 10};
        case REPLY_REMOTE_IP:
            return {5, 13};
        case REPLY_CONFIRM:
        case REPLY_CONFIG:
            return {CONFIG_BLOCK_FULL_LENGTH, CONFIG_BLOCK_FULL_SIZE};
        case REPLY_MAC:
            return {MAC_REPLY_LENGTH, 14};
        case REPLY_SET_MAC:
        case REPLY_ACK:
            return {1, 9};
        case REPLY_FAILURE:
            return {-1, 8};
        default:
            return {0, 0};
    }
}

constexpr bool IsConfigBlock(uint8_t code) {
    return code == REPLY_CONFIRM || code == REPLY_CONFIG;
}

// The channels a configuration block (from its FA) holds: 8, or 3 for the short block.
constexpr int ConfigBlockChannels(const uint8_t* frame) {
    return frame[3] == CONFIG_BLOCK_FULL_LENGTH ? 8 : CONFIG_BLOCK_SHORT_CHANNELS;
}

// The reply code that answers a command: plus 32 for the configuration commands, plus 1 for the
// MAC commands; 0 for a code that is no command.
constexpr int ReplyCodeFor(int command) {
    switch (command) {
        case CMD_SET_IP:
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
        case CMD_SET_SERIAL:
        case CMD_SET_REMOTE_IP:
        case CMD_CONFIRM_CONFIG:
        case CMD_QUERY_CONFIG:
            return command + 32;
        case CMD_QUERY_MAC:
        case CMD_SET_MAC:
            return command + 1;
        default:
            return 0;
    }
}

// Whether `reply` (a whole reply frame) confirms `command` (a whole command frame): it is the
// command's reply, a change of settings (1 to 5) is echoed with the length byte and the payload it
// carried, and a MAC was accepted. A query's or a confirmation's reply confirms it whatever it
// holds.
constexpr bool ReplyConfirms(const uint8_t* command, const uint8_t* reply) {
    const int code = command[2];
    if (ReplyCodeFor(code) == 0 || reply[2] != ReplyCodeFor(code)) return false;
    if (code >= CMD_SET_IP && code <= CMD_SET_REMOTE_IP) {
        for (int i = 3; i <= 3 + command[3]; ++i)
            if (reply[i] != command[i]) return false;
        return true;
    }
    if (code == CMD_SET_MAC) return reply[4] == MAC_SET_ACCEPTED;
    return true;
}

// The rates of the baud codes 1 to 8, in bits per second.
constexpr std::array<int32_t, 8> BAUD_RATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The rate of a baud code, or -1 for the invalid codes (0, 9 to 15).
constexpr int32_t BaudRateOfCode(unsigned code) {
    return code >= 1 && code <= BAUD_RATES.size() ? BAUD_RATES[code - 1] : -1;
}

// The code 1..8 of a rate, or 0 for a rate that has none.
constexpr int BaudCodeOfRate(int64_t rate) {
    for (unsigned i = 0; i < BAUD_RATES.size(); ++i)
        if (BAUD_RATES[i] == rate) return static_cast<int>(i) + 1;
    return 0;
}
