#pragma once

// How the emulated device behaves; every field has a command-line option of the same meaning
// (see README.md).

#include <QMap>
#include <QString>
#include <cstdint>

struct EmulatorOptions {
    int chunk = 0;             // >0: replies are written in pieces of this many bytes, one per read
    int delayMs = 0;           // every reply is held back this long
    bool garbage = false;      // random bytes other than FA before each reply
    uint32_t seed = 1;         // of the garbage; each connection starts the sequence afresh
    bool shortBlock = false;   // the 72-byte, three-channel configuration block
    bool failChanges = false;  // a failure notice (226) after each change reply
    bool chipId = false;       // an unsolicited chip id (119) on connect
    bool ack = false;          // an unsolicited acknowledgement (121) after each answer
    bool macFail = false;      // set-MAC refused, the MAC kept
    int closeAfter = 0;        // >0: the connection is closed after this many commands
    bool silent = false;       // commands are read but never answered
    bool noRead = false;       // nothing is read from the socket, so the peer's writes back up
    bool verbose = false;      // trafficLogged() carries one line per frame in either direction
    bool allowRemote = false;  // listening on an address outside loopback is allowed
    bool moveOnIp = false;     // after answering command 1, the device listens on its new IP
    QString stateFile;         // the stored configuration is loaded from and kept in this file
    // The channels' data: a peer on a channel's serial line with settings of its own (channel
    // 1..8 -> settings byte), a pseudo-terminal per channel linked from this directory instead
    // of the loopback plug, and bytes that move as fast as they come (for benchmarks).
    QMap<int, uint8_t> serialLines;
    QString serialPtyDir;
    bool noPacing = false;
};
