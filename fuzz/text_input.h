#pragma once

// A fuzzer's bytes taken as text both ways a text reaches the program: UTF-8, and UTF-16 code
// units (an odd last byte is dropped).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

template <class Check>
void CheckAsText(const uint8_t* data, size_t size, Check check) {
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    check(QString::fromStdU16String(wide));
}
