// The summary's counts of a scan: every way an address can go is counted as what it is, and
// those that could not be tried are told apart from those that refused or stayed silent.

#include "ctl/Output.h"

#include <gtest/gtest.h>

using namespace ctl;

namespace {

DeviceResult Result(DeviceResult::Reach reach, bool ok = false) {
    DeviceResult r;
    r.reach = reach;
    r.ok = ok;
    if (!ok) r.failure = Failure{QStringLiteral("connect"), 0, 0, QStringLiteral("why")};
    return r;
}

TEST(ScanTally, CountsEachWayAnAddressWent) {
    using Reach = DeviceResult::Reach;
    Tally t;
    t.command = QStringLiteral("scan");
    t.kind = SummaryKind::Scan;
    t.devices = 9;
    for (const DeviceResult& r :
         {Result(Reach::Connected, true), Result(Reach::Connected), Result(Reach::Refused),
          Result(Reach::Refused), Result(Reach::TimedOut), Result(Reach::Unreachable),
          Result(Reach::Other), Result(Reach::NoDescriptor)})
        t.Add(r);
    DeviceResult interrupted = Result(Reach::Other);
    interrupted.failure->step = QStringLiteral("interrupted");
    t.Add(interrupted);

    EXPECT_EQ(t.untried(), 3);
    QJsonObject json = SummaryJson(t);
    json.remove("seconds");
    EXPECT_EQ(json, (QJsonObject{{"type", "summary"},
                                 {"command", "scan"},
                                 {"devices", 9},
                                 {"ok", 1},
                                 {"failed", 1},
                                 {"not_started", 1},
                                 {"changed", 0},
                                 {"differing", 0},
                                 {"command_count", 0},
                                 {"interrupted", false},
                                 {"found", 1},
                                 {"refused", 2},
                                 {"timed_out", 1},
                                 {"unreachable", 1},
                                 {"other_errors", 2}}));
    EXPECT_EQ(SummaryText(t),
              "summary: scan 9 addresses: 1 found, 1 failed, 2 refused, 1 timed out, 1 "
              "unreachable, 2 other errors, 1 not started; 0.000 s\n");
}

}  // namespace
