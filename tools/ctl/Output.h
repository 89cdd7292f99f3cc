#pragma once

// The results of quillet-ctl as text for a person and as JSON objects for programs
// (docs/CTL.md describes both).

#include <QJsonObject>
#include <QString>

#include "ctl/Task.h"

namespace ctl {

// What a command's results count beside ok, failed and not started, and so what its device
// lines and summary tell.
enum class SummaryKind {
    Devices,    // nothing more
    Differing,  // diff: the devices whose configuration differs; a line per difference
    Changed,    // apply, set: the devices changed
    Scan,       // the addresses by how their connection went; only those that answered count
};

QJsonObject CommandJson(const Command& command);
QJsonObject DeviceJson(const DeviceResult& result, const QString& command);
QJsonObject ScanJson(const DeviceResult& result);

// One line per device (diff: one per difference; dry-run: one per command), '\n' ended.
QString DeviceText(const DeviceResult& result, SummaryKind kind);
// The configuration of `show`: addresses, MAC and the channels as a table.
QString ShowText(const DeviceResult& result);
// "8 channels, 4 server 4 client, 9600 8N1"
QString ChannelSummary(const PartialConfig& config, int channels);
QString ScanText(const DeviceResult& result);
// "failed commands=3 step=set-serial channel=3: the device reported a failure (226)"
QString FailureText(const DeviceResult& result);

struct Tally {
    QString command;
    SummaryKind kind = SummaryKind::Devices;
    int devices = 0;
    int ok = 0;
    int failed = 0;
    int notStarted = 0;  // kept from starting by Ctrl+C (scan: also those still connecting)
    int changed = 0;
    int differing = 0;
    int commandCount = 0;
    int refused = 0;      // scan
    int timedOut = 0;     // scan
    int unreachable = 0;  // scan: no route to the network or host
    int otherErrors = 0;  // scan: the connection failed for another reason
    bool interrupted = false;
    double seconds = 0;

    void Add(const DeviceResult& result);
    // scan: addresses where nothing could be learnt, so a device there may have been missed.
    int untried() const { return unreachable + otherErrors; }
};

QJsonObject SummaryJson(const Tally& tally);
QString SummaryText(const Tally& tally);

}  // namespace ctl
