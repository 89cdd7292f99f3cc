#pragma once

// Device addresses from the command line: "10.0.0.7", a range "10.0.0.21-10.0.0.40" or a CIDR
// block up to /16 ("10.0.0.0/24": without its network and broadcast addresses).

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace ctl {

constexpr int kMaxRangeSize = 65536;

// Host-order addresses in order; empty with `error` set when the text is none of the forms.
std::optional<std::vector<uint32_t>> ParseTargets(const QString& text, QString* error);

}  // namespace ctl
