#pragma once

// What differs between a configuration file and a device, and the command frames that bring the
// device to the file. Pure: nothing here touches a socket.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "ctl/Config.h"

namespace ctl {

struct Difference {
    int field = 0;
    std::optional<int64_t> device;  // empty when the device did not report the field
    int64_t file = 0;
    bool operator==(const Difference&) const = default;
};

struct Command {
    int code = 0;
    int channel = 0;  // 1..8 for codes 2 to 5, else 0
    QString step;     // "set-local-port", "confirm", ...
    QByteArray frame;
    int replyCode = 0;  // the reply that answers it
};

struct Failure {
    QString step;
    int channel = 0;  // 0 when the step is not a channel's
    int code = 0;     // the command in flight, 0 when none
    QString reason;
};

// Each field the file names whose device value differs or is unknown, in field order.
std::vector<Difference> Differences(const PartialConfig& file, const PartialConfig& device);

struct PlanOptions {
    bool storeAlways = false;      // confirm even when nothing differs
    bool allowUnverified = false;  // send fields the device does not report
};

struct Plan {
    std::vector<Difference> differences;
    // Channels 1 to 8 in turn (2, 3, 5, 4), then 67 and 65 to read the MAC back, then 1, then
    // the barrier (a query 18: the device answers in order, so a late failure notice for the
    // last change arrives before its reply) and the confirm 17. Empty when nothing differs or
    // the plan failed; the confirm alone when nothing differs and the store is always.
    std::vector<Command> commands;
    std::optional<Failure> failure;  // step "check": the file cannot be applied to this device
    // The fields sent that the device does not report, so that nothing can verify them (only
    // with allowUnverified; without it they fail the plan).
    std::vector<int> unverified;
};

Plan MakePlan(const PartialConfig& file, const PartialConfig& device, PlanOptions options = {});

Command QueryConfigCommand(const QString& step = QStringLiteral("query"));
Command QueryMacCommand(const QString& step = QStringLiteral("query-mac"));
Command SetMacCommand(int64_t mac);
Command ConfirmCommand();

// Field names, those of channels grouped: "device.ip, channel.1-3.serial, channel.4-8" (all of
// channels 4 to 8), "channel.2,5.local_port".
QString FieldListText(const std::vector<int>& fields);

// "FA FB 12 01 5C 00 00 FC FD"
QString FrameText(const QByteArray& frame);

}  // namespace ctl
