#include "ctl/Targets.h"

#include <algorithm>

#include "ctl/Config.h"

namespace ctl {

std::optional<std::vector<uint32_t>> ParseTargets(const QString& text, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<std::vector<uint32_t>> {
        *error = QStringLiteral("'%1': %2").arg(text, why);
        return std::nullopt;
    };
    uint32_t first = 0;
    uint32_t last = 0;
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0) {
        const auto base = ParseIpv4(text.left(slash));
        // One or two decimal digits, without sign, blank or leading zero.
        const QStringView digits = QStringView(text).sliced(slash + 1);
        const bool plain = !digits.isEmpty() && digits.size() <= 2 &&
                           (digits.size() == 1 || digits[0] != u'0') &&
                           std::all_of(digits.begin(), digits.end(),
                                       [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int prefix = plain ? digits.toInt() : -1;
        if (!base || prefix < 0 || prefix > 32)
            return fail(QStringLiteral("not an address block such as 10.0.0.0/24"));
        if (prefix < 16) return fail(QStringLiteral("a block may be at most a /16"));
        const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
        first = *base & mask;
        last = first | ~mask;
        // A block of hosts leaves out its network and broadcast addresses.
        if (prefix <= 30) {
            ++first;
            --last;
        }
    } else if (const qsizetype dash = text.indexOf(u'-'); dash >= 0) {
        const auto a = ParseIpv4(text.left(dash));
        const auto b = ParseIpv4(text.mid(dash + 1));
        if (!a || !b) return fail(QStringLiteral("not a range such as 10.0.0.21-10.0.0.40"));
        if (*b < *a) return fail(QStringLiteral("the range ends before it starts"));
        if (*b - *a >= kMaxRangeSize)
            return fail(QStringLiteral("a range may hold at most %1 addresses").arg(kMaxRangeSize));
        first = *a;
        last = *b;
    } else {
        const auto a = ParseIpv4(text);
        if (!a) return fail(QStringLiteral("not a dotted IPv4 address"));
        first = last = *a;
    }
    std::vector<uint32_t> out;
    out.reserve(last - first + 1);
    for (uint64_t ip = first; ip <= last; ++ip) out.push_back(static_cast<uint32_t>(ip));
    return out;
}

}  // namespace ctl
