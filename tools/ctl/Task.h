#pragma once

// What quillet-ctl asks of one device and what became of it: the sessions take tasks and give
// results, the fleet runs them, and the output prints them, without a socket in sight.

#include <QString>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ctl/Config.h"
#include "ctl/Plan.h"

namespace ctl {

enum class Job {
    Show,   // query the configuration and the MAC
    Diff,   // query, compare with the target
    Apply,  // query, compare, send what differs, query again, confirm, check what was stored
    Mac,    // query the MAC, or set it and read it back
    Scan,   // like Show; refusals and time-outs are expected
    Store,  // query, confirm, check that what was stored is what the query reported
};

// A command that changes the device's working configuration: 1 to 5, 67.
bool IsChange(int code);

// The empty configuration of tasks that compare with nothing, one for all of them.
std::shared_ptr<const PartialConfig> NoTarget();

struct DeviceTask {
    QString address;
    uint32_t ip = 0;
    Job job = Job::Show;
    // Diff, Apply. Shared: a fleet applies one file to many devices.
    std::shared_ptr<const PartialConfig> target = NoTarget();
    bool dryRun = false;            // Apply: stop after the comparison
    bool storeAlways = false;       // Apply: confirm even when nothing differs
    bool allowUnverified = false;   // Apply: send fields the device does not report
    std::optional<int64_t> setMac;  // Mac
};

struct Timeouts {
    int connectMs = 5000;
    int replyMs = 3000;
};

struct DeviceResult {
    // How the connection went. NoDescriptor: no socket could be made (the process or the system
    // is out of descriptors); the address was not tried.
    enum class Reach { Connected, Refused, TimedOut, Unreachable, NoDescriptor, Other };

    DeviceTask task;
    bool ok = false;
    Reach reach = Reach::Other;
    std::vector<Command> sent;
    std::vector<Command> planned;
    // The fields of the target that differed from `before` when they were compared (diff,
    // apply): the values stay in the two configurations.
    std::bitset<kFieldCount> differing;
    std::optional<Failure> failure;
    std::optional<PartialConfig> before;  // what the query reported (and the MAC, when asked)
    std::optional<PartialConfig> stored;  // what the confirm's answer holds, with the MAC
    std::optional<int64_t> mac;           // as last read
    int blockChannels = 0;                // 8, or 3 for the short block
    // A change was accepted and the run failed before the device stored it.
    bool unstored = false;
    // Where the session went after the device took a new IP and left the connection; empty
    // when it stayed.
    QString newAddress;
    bool reachedNewAddress = false;
    // The fields stored (store) or sent (apply with allowUnverified) that the device does not
    // report, so that nothing compared them.
    std::vector<int> unverified;

    // A change command (1 to 5, 67) was sent.
    bool changed() const;
    // In field order.
    std::vector<Difference> differences() const;
};

}  // namespace ctl
