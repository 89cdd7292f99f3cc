#pragma once

// quillet-ctl test: each channel of each device checked end to end, through a loopback plug on
// its serial port. Only the configuration is read (18); nothing is changed. A server channel is
// connected to on its local port; a client channel whose remote IP is this host is listened for
// there and waited for. A pattern then goes through the channel and must come back as it went.

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "ctl/Fleet.h"
#include "ctl/Task.h"

namespace ctl {

enum class ChannelOutcome {
    Ok,            // every byte back, in order
    Garbled,       // bytes came back, and not those sent
    NoEcho,        // nothing came back in the time the line needs for the pattern, and a margin
    Incomplete,    // what came back was right, and less than was sent
    Refused,       // server: nothing listens on the local port
    NoConnection,  // server: the connection failed otherwise; client: the device did not dial in
    Skipped,       // not tested (the reason says why)
    Interrupted,   // Ctrl+C
};

// "ok", "garbled", "no echo", "incomplete", "refused", "no connection", "skipped", "interrupted"
QString OutcomeText(ChannelOutcome outcome);

struct ChannelTestOptions {
    int channel = 0;  // 1..8, or 0 for every channel
    int bytes = 1024;
    int connectMs = 5000;  // server: to connect to the channel
    int dialInMs = 10000;  // client: for the device to dial in
    int marginMs = 3000;   // beyond the pattern's time on the line, before the echo is given up
};

struct ChannelResult {
    QString device;
    int channel = 0;
    bool server = true;
    QString endpoint;  // where the test connects or listens (server, client of this host) or
                       // what the channel dials: "127.0.0.5:10001"
    QString serial;    // "115200 8N1"; empty when the device does not report it
    ChannelOutcome outcome = ChannelOutcome::Skipped;
    QString reason;  // empty for ok
    int bytes = 0;   // the pattern's length; 0 when nothing was sent
    int bytesBack = 0;
    std::optional<double> bytesPerSecond;  // from the second byte sent to the last one back
    std::optional<double> lineBytesPerSecond;
    std::optional<double> roundTripMs;  // of the first byte, sent alone

    bool tested() const { return outcome != ChannelOutcome::Skipped; }
    bool ok() const { return outcome == ChannelOutcome::Ok; }
};

// 0x00 to 0xFF over and over: every byte value, the same every time.
QByteArray TestPattern(int bytes);
// Bytes per second of a serial line: 1 start bit, the data bits, the parity bit if any
// (parity 1 odd, 2 even) and the stop bits per byte at the baud rate.
double LineBytesPerSecond(int baud, int dataBits, int parity, int stopBits);

// "127.0.0.5 ch1 server 127.0.0.5:10001 ok 1024 bytes 11502 B/s (line 11520 B/s, 115200 8N1)
// rtt 0.21 ms", '\n' ended.
QString ChannelText(const ChannelResult& result);
QJsonObject ChannelJson(const ChannelResult& result);

struct ChannelTally {
    int devices = 0;
    int devicesFailed = 0;  // whose configuration could not be read
    int notStarted = 0;     // kept from starting by Ctrl+C
    int channels = 0;
    int ok = 0;
    int failed = 0;
    int skipped = 0;
    bool interrupted = false;
    double seconds = 0;

    void Add(const DeviceResult& device, const std::vector<ChannelResult>& channels);
    // Every channel tested came through, and every device was tested.
    bool allOk() const {
        return failed == 0 && devicesFailed == 0 && notStarted == 0 && !interrupted;
    }
};

QJsonObject ChannelSummaryJson(const ChannelTally& tally);
QString ChannelSummaryText(const ChannelTally& tally);

// Reads each task's configuration (the tasks are queries: Job::Diff against nothing), then
// tests its channels at once; `fleet.jobs` devices are served at once, each with its channels.
// `print` gets each device as it finishes, with its channels in order (none when its
// configuration could not be read), with the progress line erased.
ChannelTally RunChannelTests(
    std::vector<DeviceTask> tasks, FleetOptions fleet, const ChannelTestOptions& options,
    const std::function<void(const DeviceResult&, const std::vector<ChannelResult>&)>& print);

}  // namespace ctl
