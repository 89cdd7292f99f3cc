#pragma once

// The targets a probe may go to: a list of IPv4 blocks, so that the exporter cannot be made to
// connect anywhere its operator did not mean.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace exporter {

struct Block {
    uint32_t network = 0;  // host order, the bits past the prefix zero
    int prefix = 0;        // 0..32
};

// "A.B.C.D/N" or a plain address (a /32), each value a comma-separated list. A block whose
// address has bits set past its prefix is refused: 10.0.0.5/24 is more likely a typing error
// than 10.0.0.0/24.
std::optional<std::vector<Block>> ParseBlocks(const QStringList& values, QString* why);
// Any address when `blocks` is empty.
bool Allowed(const std::vector<Block>& blocks, uint32_t ip);

}  // namespace exporter
