/*
 * Each command frame is split into code and payload, applied, and answered with ready-made reply
 * frames. Address and channel changes touch only the working configuration; a confirm copies all
 * of it to the stored one, while a new MAC goes to both. Whatever is to be stored passes through
 * the persist callback first, so a refusal leaves the stored configuration as it was.
 */
#include "emulator/DeviceCore.h"

#include "emulator/CommandParser.h"
#include "emulator/Replies.h"

namespace emulator {

namespace {

// High byte first: 1F 90 gives 8080. The casts to uint8_t keep a byte of 80 or above from being
// sign-extended.
uint16_t Port(QByteArrayView p, qsizetype at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) << 8 |
                                 static_cast<uint8_t>(p[at + 1]));
}

uint32_t Ip(QByteArrayView p, qsizetype at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(p[at + i]);
    return v;
}

}  // namespace

DeviceCore::DeviceCore(const EmulatorState& initial, DeviceBehaviour behaviour, Persist persist)
    : working(initial), stored(initial), m_behaviour(behaviour), m_persist(std::move(persist)) {}

// Channel numbers count from 1 on the wire, so the range check must come before the index is
// formed: 0 would give -1. The default case is the remote IP, as Answer passes only the four
// channel codes.
std::optional<QByteArray> DeviceCore::ChangeChannel(uint8_t code, QByteArrayView p) {
    const uint8_t number = static_cast<uint8_t>(p[0]);
    if (number < 1 || number > EMULATOR_CHANNELS) return std::nullopt;
    EmulatorChannel& ch = working.channels[number - 1];
    switch (code) {
        case CMD_LOCAL_PORT:
            ch.localPort = Port(p, 1);
            return PortReply(REPLY_LOCAL_PORT, number, ch.localPort);
        case CMD_REMOTE_PORT:
            ch.remotePort = Port(p, 1);
            return PortReply(REPLY_REMOTE_PORT, number, ch.remotePort);
        case CMD_SERIAL:
            ch.serial = static_cast<uint8_t>(p[1]);
            return SerialReply(number, ch.serial);
        default:
            ch.remoteIp = Ip(p, 1);
            return RemoteIpReply(number, ch.remoteIp);
    }
}

// An empty callback counts as success, so the configuration is then kept in memory only.
bool DeviceCore::Keep(const EmulatorState& next) {
    if (m_persist && !m_persist(next)) return false;
    stored = next;
    return true;
}

std::vector<QByteArray> DeviceCore::Answer(QByteArrayView frame) {
    const uint8_t code = static_cast<uint8_t>(frame[2]);
    const QByteArrayView p = frame.sliced(4, static_cast<uint8_t>(frame[3]));
    std::vector<QByteArray> replies;
    switch (code) {
        case CMD_ADDRESSES:
            working.ip = Ip(p, 0);
            working.mask = Ip(p, 4);
            working.gateway = Ip(p, 8);
            replies.push_back(AddressesReply(working));
            break;
        case CMD_LOCAL_PORT:
        case CMD_REMOTE_PORT:
        case CMD_SERIAL:
        case CMD_REMOTE_IP: {
            std::optional<QByteArray> reply = ChangeChannel(code, p);
            // A channel the device does not have: refused, and nothing changes.
            if (!reply) return {FailureReply()};
            replies.push_back(*reply);
            break;
        }
        case CMD_CONFIRM:
            // A confirm that cannot be kept is reported as a failure, never as stored.
            return {Keep(working)
                        ? ConfigBlockReply(REPLY_CONFIRMED, stored, m_behaviour.shortBlock)
                        : FailureReply()};
        case CMD_QUERY:
            return {ConfigBlockReply(REPLY_CONFIG, working, m_behaviour.shortBlock)};
        case CMD_QUERY_MAC:
            return {MacReply(working.mac)};
        case CMD_SET_MAC: {
            // Built from the stored configuration, not the working one, so that setting a MAC does
            // not also store changes still waiting for a confirm.
            EmulatorState next = stored;
            for (int i = 0; i < 6; ++i) next.mac[i] = static_cast<uint8_t>(p[i]);
            const bool ok = !m_behaviour.macFail && Keep(next);
            // Only the MAC is copied back, which leaves those unconfirmed changes in the working
            // configuration.
            if (ok) working.mac = next.mac;
            return {MacSetReply(ok ? MAC_SET_OK : MAC_SET_FAIL)};
        }
        default:
            return {};
    }
    // Only commands that changed the working configuration get here; the change stays in force
    // despite the failure notice.
    if (m_behaviour.failChanges) replies.push_back(FailureReply());
    return replies;
}

}  // namespace emulator
