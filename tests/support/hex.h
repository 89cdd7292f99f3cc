#pragma once

// Byte vectors as the tests write them: hexadecimal text, two digits a byte, blanks between
// ("FA FB 12 01 5C"), read by QByteArray::fromHex.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace quillet::test {

inline std::vector<uint8_t> BytesFromHex(const char* text) {
    const QByteArray bytes = QByteArray::fromHex(text);
    return {bytes.begin(), bytes.end()};
}

}  // namespace quillet::test
