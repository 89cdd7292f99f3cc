// Any text into ParseMac under both rules, read both as UTF-8 and as UTF-16. A parse that
// succeeds must give bytes whose display form parses back to the same bytes under both rules,
// and what the strict rule takes the lenient one takes too, with the same bytes.

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/Codecs.h"
#include "text_input.h"

namespace {

// Whether `text` parses under `rule`; the bytes go to `out`.
bool CheckRule(const QString& text, TextRule rule, uint8_t* out) {
    std::memset(out, 0xEE, 6);
    if (!ParseMac(text, rule, out)) return false;
    if (out[0] == 0) std::abort();
    for (TextRule back : {TextRule::Strict, TextRule::Lenient}) {
        uint8_t again[6];
        if (!ParseMac(FormatMac(out), back, again) || std::memcmp(again, out, 6) != 0) std::abort();
    }
    return true;
}

void Check(const QString& text) {
    auto* strict = static_cast<uint8_t*>(std::malloc(6));  // exactly six bytes
    auto* lenient = static_cast<uint8_t*>(std::malloc(6));
    const bool strictOk = CheckRule(text, TextRule::Strict, strict);
    const bool lenientOk = CheckRule(text, TextRule::Lenient, lenient);
    if (strictOk && (!lenientOk || std::memcmp(strict, lenient, 6) != 0)) std::abort();
    std::free(strict);
    std::free(lenient);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckAsText(data, size, Check);
    return 0;
}
