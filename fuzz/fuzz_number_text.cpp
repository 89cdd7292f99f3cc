// Any text into the port edits' number parsing, read as UTF-8 and as UTF-16, against a plain
// oracle: blanks or tabs, decimal digits, blanks or tabs, at most 4294967295. A refused text leaves
// the value alone.

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/core/NumberText.h"
#include "text_input.h"

namespace {

bool Oracle(const std::u16string& s, std::uint64_t& value) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    if (b == e) return false;
    value = 0;
    for (size_t i = b; i < e; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        value = value * 10 + static_cast<unsigned>(s[i] - u'0');
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

void Check(const QString& text) {
    UINT value = 0xA5A5A5A5u;
    const bool ok = ParseUnsignedText(text, value);
    std::uint64_t expected = 0;
    if (ok != Oracle(text.toStdU16String(), expected)) std::abort();
    if (ok ? value != expected : value != 0xA5A5A5A5u) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckAsText(data, size, Check);
    return 0;
}
