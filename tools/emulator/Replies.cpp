/*
 * Builds the byte frames that the device sends. Each reply function prepares a payload, mostly in
 * a zeroed buffer of fixed size, and hands it to ReplyFrame, which adds the header, length and
 * trailer. No state is kept between calls, so they can come in any order.
 */
#include "emulator/Replies.h"

namespace emulator {

namespace {

// Through a plain pointer: QByteArray's checked operator[] made the block the device's costliest
// work per command in debug builds.
void PutPort(char* out, qsizetype at, uint16_t port) {
    // Port 10001 is 0x2711 and goes out as 27 11. The bounds are not checked, so the caller's
    // buffer must have room for both bytes.
    out[at] = static_cast<char>(port >> 8);
    out[at + 1] = static_cast<char>(port & 0xFF);
}

void PutIp(char* out, qsizetype at, uint32_t ip) {
    // The shift runs 24, 16, 8, 0, which sends the first octet first.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((ip >> (24 - 8 * i)) & 0xFF);
}

}  // namespace

QByteArray ReplyFrame(uint8_t code, QByteArrayView payload) {
    // The length field is a single byte. The assertion is normally absent from release builds, so
    // callers must keep to the limit themselves.
    Q_ASSERT(payload.size() <= 255);
    QByteArray frame;
    // Eight bytes of framing: two start bytes, code, length and four trailer bytes.
    frame.reserve(payload.size() + 8);
    frame.append(char(0xFA)).append(char(0xFB)).append(static_cast<char>(code));
    frame.append(static_cast<char>(payload.size()));
    frame.append(payload);
    frame.append(char(0x00)).append(char(0x00)).append(char(0xFC)).append(char(0xFD));
    return frame;
}

QByteArray AddressesReply(const EmulatorState& state) {
    QByteArray p(12, '\0');
    char* d = p.data();
    PutIp(d, 0, state.ip);
    PutIp(d, 4, state.mask);
    PutIp(d, 8, state.gateway);
    return ReplyFrame(REPLY_ADDRESSES, p);
}

QByteArray PortReply(uint8_t code, uint8_t channel, uint16_t port) {
    QByteArray p(3, '\0');
    char* d = p.data();
    d[0] = static_cast<char>(channel);
    PutPort(d, 1, port);
    return ReplyFrame(code, p);
}

QByteArray SerialReply(uint8_t channel, uint8_t settings) {
    QByteArray p(2, '\0');
    char* d = p.data();
    d[0] = static_cast<char>(channel);
    d[1] = static_cast<char>(settings);
    return ReplyFrame(REPLY_SERIAL, p);
}

QByteArray RemoteIpReply(uint8_t channel, uint32_t ip) {
    QByteArray p(5, '\0');
    char* d = p.data();
    d[0] = static_cast<char>(channel);
    PutIp(d, 1, ip);
    return ReplyFrame(REPLY_REMOTE_IP, p);
}

QByteArray ConfigBlockReply(uint8_t code, const EmulatorState& state, bool shortBlock) {
    // The zero fill matters for the short block, where offsets 18-23, 30-41, 54-65 and 67-71 are
    // not written below and go out as zero.
    QByteArray p(shortBlock ? SHORT_BLOCK_PAYLOAD : FULL_BLOCK_PAYLOAD, '\0');
    char* d = p.data();
    PutIp(d, 0, state.ip);
    PutIp(d, 4, state.mask);
    PutIp(d, 8, state.gateway);
    if (shortBlock) {
        // Three channels only, and one work-mode byte that stands for all three.
        for (int c = 0; c < 3; ++c) {
            const EmulatorChannel& ch = state.channels[c];
            PutPort(d, 12 + 2 * c, ch.localPort);
            PutPort(d, 24 + 2 * c, ch.remotePort);
            PutIp(d, 42 + 4 * c, ch.remoteIp);
        }
        d[66] = static_cast<char>(state.channels[0].workMode);
    } else {
        // The fields fill the 92 bytes without gaps. For channel 8, c is 7: local port at 26,
        // remote port at 42, serial at 51, address at 80 and mode at 91, the last byte.
        for (int c = 0; c < EMULATOR_CHANNELS; ++c) {
            const EmulatorChannel& ch = state.channels[c];
            PutPort(d, 12 + 2 * c, ch.localPort);
            PutPort(d, 28 + 2 * c, ch.remotePort);
            d[44 + c] = static_cast<char>(ch.serial);
            PutIp(d, 52 + 4 * c, ch.remoteIp);
            d[84 + c] = static_cast<char>(ch.workMode);
        }
    }
    return ReplyFrame(code, p);
}

QByteArray MacReply(const std::array<uint8_t, 6>& mac) {
    // The view only borrows the array; ReplyFrame copies the bytes into the frame before it
    // returns.
    return ReplyFrame(REPLY_MAC, QByteArrayView(mac.data(), mac.size()));
}

QByteArray MacSetReply(uint8_t result) {
    return ReplyFrame(REPLY_MAC_SET, QByteArray(1, static_cast<char>(result)));
}

QByteArray ChipIdReply(const std::array<uint8_t, 12>& chipId) {
    return ReplyFrame(REPLY_CHIP_ID, QByteArrayView(chipId.data(), chipId.size()));
}

QByteArray AckReply() {
    return ReplyFrame(REPLY_ACK, QByteArray(1, static_cast<char>(ACK_BYTE)));
}

QByteArray FailureReply() {
    return ReplyFrame(REPLY_FAILURE, {});
}

}  // namespace emulator
