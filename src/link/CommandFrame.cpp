/*
 * Turns a command code and the page's values into one device frame. EncodeCommand wipes the
 * buffer, lets the switch fill the payload and set its length n, then writes the code, length and
 * closing bytes around it. BuildCommand wraps it and puts an unknown code on the status line.
 */
#include "link/CommandFrame.h"

#include <QCoreApplication>
#include <cstring>

#include "link/ByteOrder.h"
#include "link/Codecs.h"

bool EncodeCommand(int code, unsigned channelIndex, const CommandValues& values,
                   uint8_t (&cmdBuf)[CMD_BUF_SIZE], int32_t& cmdLen) {
    // Also supplies the two zero bytes before FC FD, which no later line writes.
    std::memset(cmdBuf, 0, sizeof cmdBuf);
    cmdLen = 0;
    cmdBuf[0] = FRAME_START_0;
    cmdBuf[1] = FRAME_START_1;

    // These codes index the channel arrays, so the index must be checked before the switch.
    const bool perChannel = code >= CMD_SET_LOCAL_PORT && code <= CMD_SET_REMOTE_IP;
    if (perChannel && channelIndex >= CHANNEL_COUNT) return false;
    const unsigned c = channelIndex;
    uint8_t* payload = cmdBuf + 4;
    int n = 0;

    switch (code) {
        case CMD_SET_IP:
            PutBe32(payload, values.deviceIp);
            PutBe32(payload + 4, values.mask);
            PutBe32(payload + 8, values.gateway);
            n = 12;
            break;
        case CMD_SET_LOCAL_PORT:
        case CMD_SET_REMOTE_PORT:
            // Channels count from 1 on the wire and from 0 in the arrays.
            payload[0] = static_cast<uint8_t>(c + 1);
            PutBe16(payload + 1,
                    code == CMD_SET_LOCAL_PORT ? values.localPort[c] : values.remotePort[c]);
            n = 3;
            break;
        case CMD_SET_SERIAL:
            payload[0] = static_cast<uint8_t>(c + 1);
            payload[1] = EncodeSerialSettings(values.baudCode[c], values.stopSel[c],
                                              values.dataSel[c], values.paritySel[c]);
            n = 2;
            break;
        case CMD_SET_REMOTE_IP:
            payload[0] = static_cast<uint8_t>(c + 1);
            PutBe32(payload + 1, values.remoteIp[c]);
            n = 5;
            break;
        case CMD_CONFIRM_CONFIG:
        case CMD_QUERY_CONFIG:
            payload[0] = CONFIG_BLOCK_FULL_LENGTH;  // the eight-channel block is asked for
            n = 1;
            break;
        case CMD_QUERY_MAC:
            payload[0] = MAC_REPLY_LENGTH;
            n = 1;
            break;
        case CMD_SET_MAC:
            std::memcpy(payload, values.macToSet, 6);
            n = 6;
            break;
        default:
            return false;
    }

    // With n = 12 the payload fills bytes 4 to 15, the zeros are 16 and 17, FC FD are 18 and 19,
    // and the length is 20.
    cmdBuf[2] = static_cast<uint8_t>(code);
    cmdBuf[3] = static_cast<uint8_t>(n);
    cmdBuf[6 + n] = COMMAND_END_0;
    cmdBuf[7 + n] = COMMAND_END_1;
    cmdLen = n + 8;
    return true;
}

bool BuildCommand(int code, unsigned channelIndex, const CommandValues& values,
                  uint8_t (&cmdBuf)[CMD_BUF_SIZE], int32_t& cmdLen, QString& message,
                  LinkOutput& out) {
    if (EncodeCommand(code, channelIndex, values, cmdBuf, cmdLen)) return true;
    // Relies on ReplyCodeFor knowing the same codes as the switch above; keep the two in step.
    if (ReplyCodeFor(code) != 0) return false;  // a channel index above 7
    // The translated text is the format string, so every translation must keep its single %d.
    message = QString::asprintf(
        qUtf8Printable(QCoreApplication::translate("CommandFrame", "下发命令码出错code=%d.\r\n")),
        code);
    out.SetStatusText(message);
    return false;
}
