// Any text into ParseMac, read both as UTF-8 and as UTF-16. A parse that succeeds must give
// bytes whose display form parses back to the same bytes.

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/Codecs.h"
#include "text_input.h"

namespace {

void Check(const QString& text) {
    auto* out = static_cast<uint8_t*>(std::malloc(6));  // exactly six bytes
    std::memset(out, 0xEE, 6);
    if (ParseMac(text, out)) {
        if (out[0] == 0) std::abort();
        uint8_t again[6];
        if (!ParseMac(FormatMac(out), again) || std::memcmp(again, out, 6) != 0) std::abort();
    }
    std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckAsText(data, size, Check);
    return 0;
}
