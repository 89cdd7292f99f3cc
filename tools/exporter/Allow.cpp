/*
 * Parses the --allow values into address blocks and tests probe targets against them. ParseBlocks
 * stores only blocks whose bits past the prefix are zero, so Allowed can mask an address and
 * compare for equality.
 */
#include "exporter/Allow.h"

#include "ctl/Config.h"

namespace exporter {

namespace {

// A shift by 32 is undefined for a 32-bit value, so /0 is a case of its own; /24 gives 0xFFFFFF00.
uint32_t MaskOf(int prefix) {
    return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
}

}  // namespace

std::optional<std::vector<Block>> ParseBlocks(const QStringList& values, QString* why) {
    std::vector<Block> blocks;
    for (const QString& value : values) {
        for (const QString& part : value.split(u',')) {
            const QString text = part.trimmed();
            const qsizetype slash = text.indexOf(u'/');
            const auto ip = ctl::ParseIpv4(slash < 0 ? text : text.left(slash));
            bool ok = slash < 0;
            int prefix = 32;
            if (slash >= 0) {
                const QString digits = text.mid(slash + 1);
                prefix = digits.toInt(&ok);
                // toInt alone would take a sign, as in "+8"; the first-character test refuses it.
                ok = ok && !digits.isEmpty() && digits.size() <= 2 && digits[0].isDigit() &&
                     prefix >= 0 && prefix <= 32;
            }
            if (!ip || !ok) {
                *why = QStringLiteral("'%1' is not an IPv4 address or block (A.B.C.D/N)").arg(text);
                return std::nullopt;
            }
            if ((*ip & ~MaskOf(prefix)) != 0) {
                *why = QStringLiteral("'%1' has bits set past its /%2; the block is %3/%2")
                           .arg(text)
                           .arg(prefix)
                           .arg(ctl::ValueText(ctl::FieldIndex(ctl::FieldKind::Ip),
                                               *ip & MaskOf(prefix)));
                return std::nullopt;
            }
            blocks.push_back({*ip, prefix});
        }
    }
    return blocks;
}

bool Allowed(const std::vector<Block>& blocks, uint32_t ip) {
    if (blocks.empty()) return true;
    for (const Block& b : blocks)
        if ((ip & MaskOf(b.prefix)) == b.network) return true;
    return false;
}

}  // namespace exporter
