/*
 * Scans the text once, left to right, and stores the result only after the whole string has
 * passed.
 */
#include "platform/core/NumberText.h"

#include <cstdint>
#include <limits>

namespace {

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

}  // namespace

bool ParseUnsignedText(const QString& text, UINT& value) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    const qsizetype firstDigit = i;
    std::uint64_t number = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        number = number * 10 + static_cast<unsigned>(text[i].unicode() - '0');
        // Checked after each digit, so the 64-bit sum cannot wrap however long the text is:
        // 4294967295 passes, 4294967296 is refused.
        if (number > std::numeric_limits<UINT>::max()) return false;
        ++i;
    }
    if (i == firstDigit) return false;
    while (i < n && IsBlank(text[i])) ++i;
    if (i != n) return false;
    value = static_cast<UINT>(number);
    return true;
}
