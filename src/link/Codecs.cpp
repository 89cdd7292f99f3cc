/*
 * Converts between the device link's raw values and their packed or text forms, and supplies the
 * fixed UTC+8 time. The parsers check bounds before they index and build the value aside, so
 * malformed text yields none. The one piece of shared state is the replaceable clock, which
 * SetUtcClockForTesting sets and GetUtc8Time reads on each call.
 */
#include "link/Codecs.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

#include "link/Protocol.h"

namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation. It
// starts empty, which GetUtc8Time takes as the real clock.
std::function<QDateTime()>& UtcClock() {
    static std::function<QDateTime()> clock;
    return clock;
}

bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Needs a character that IsHexDigit accepted. The tests rely on the order '9' < 'A' < 'a': both
// 'b' and 'B' give 11.
int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u <= u'9') return u - u'0';
    if (u >= u'a') return u - u'a' + 10;
    return u - u'A' + 10;
}

}  // namespace

// 0x35 gives code 5 (19200), both flags 1 and parity 0.
SerialSettings DecodeSerialSettings(uint8_t settings) {
    SerialSettings s;
    s.baud = BaudRateOfCode(settings & 0x0Fu);
    s.stopFlag = (settings >> 4) & 1;
    s.dataFlag = (settings >> 5) & 1;
    s.parity = (settings >> 6) & 3;
    return s;
}

// Any non-zero stop or data choice sets its flag; a parity other than 1 or 2 is packed as none.
// The arguments 4, 0, 1, 2 give 0x04 | 0x20 | 0x80 = 0xA4.
uint8_t EncodeSerialSettings(uint8_t baudCode, uint8_t stopSel, uint8_t dataSel,
                             uint8_t paritySel) {
    uint8_t settings = baudCode & 0x0F;
    if (stopSel != 0) settings |= 0x10;
    if (dataSel != 0) settings |= 0x20;
    if (paritySel == 1) settings |= 0x40;
    if (paritySel == 2) settings |= 0x80;
    return settings;
}

QString ParityName(uint8_t parity) {
    return parity <= 2 ? ParityNameOrEmpty(parity) : QStringLiteral("<Error>");
}

QString ParityNameOrEmpty(uint8_t parity) {
    switch (parity) {
        case 0:
            return QCoreApplication::translate("Codecs", "无校验");
        case 1:
            return QCoreApplication::translate("Codecs", "奇校验");
        case 2:
            return QCoreApplication::translate("Codecs", "偶校验");
        default:
            return QString();
    }
}

QString FormatMac(const uint8_t mac[6]) {
    return QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                             mac[4], mac[5]);
}

MacParse ParseMac(QStringView text, TextRule rule, uint8_t out[6]) {
    // Blanks around the text are a typing accident, not part of the address.
    const QStringView mac = rule == TextRule::Lenient ? text.trimmed() : text;
    if (mac.size() != 17) return {MacParse::MAC_LENGTH};
    const QChar sep = mac[2];
    // With the first separator known to be good, the loop only has to compare the others with it.
    if (rule == TextRule::Strict && sep != u'-' && sep != u':') return {MacParse::MAC_SEPARATOR, 1};
    uint8_t bytes[6];
    for (int field = 0; field < 6; ++field) {
        if (rule == TextRule::Strict && field > 0 && mac[field * 3 - 1] != sep)
            return {MacParse::MAC_SEPARATOR, field};
        const QChar hi = mac[field * 3];
        const QChar lo = mac[field * 3 + 1];
        if (!IsHexDigit(hi) || !IsHexDigit(lo)) return {MacParse::MAC_DIGITS, field};
        bytes[field] = static_cast<uint8_t>(HexValue(hi) * 16 + HexValue(lo));
    }
    // Copied only after all six fields have parsed, so bad digits in a late field cannot leave a
    // half-written address.
    std::copy(bytes, bytes + 6, out);
    if (out[0] == 0) return {MacParse::MAC_FIRST_BYTE_ZERO};
    return {};
}

// December's "12" is later read as 0x12, not 12. The fixed 04 keeps the first byte non-zero, which
// ParseMac requires.
QString MacTextFromClock(const SystemTime& time) {
    return QString::asprintf("04-%02d-%02d-%02d-%02d-%02d", time.wMonth, time.wDay, time.wHour,
                             time.wMinute, time.wSecond);
}

void AppendDottedQuad(QString& out, uint32_t address) {
    char16_t text[15];
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xFFu;
        if (shift != 24) text[n++] = u'.';
        if (octet >= 100) text[n++] = static_cast<char16_t>(u'0' + octet / 100);
        // The test is on the whole octet, so 105 keeps its middle zero while 7 gets no padding.
        if (octet >= 10) text[n++] = static_cast<char16_t>(u'0' + octet / 10 % 10);
        text[n++] = static_cast<char16_t>(u'0' + octet % 10);
    }
    out.append(QStringView(text, n));
}

QString FormatDottedQuad(uint32_t address) {
    QString text;
    AppendDottedQuad(text, address);
    return text;
}

std::optional<uint32_t> ParseDottedQuad(QStringView text, TextRule rule) {
    uint32_t address = 0;
    qsizetype at = 0;
    const auto digit = [&] { return at < text.size() && text[at] >= u'0' && text[at] <= u'9'; };
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0 && (at >= text.size() || text[at++] != u'.')) return std::nullopt;
        if (!digit()) return std::nullopt;
        // A lone 0 passes; only a zero with another digit behind it is refused.
        if (rule == TextRule::Strict && text[at] == u'0' && at + 1 < text.size() &&
            text[at + 1] >= u'0' && text[at + 1] <= u'9')
            return std::nullopt;
        unsigned value = 0;
        int digits = 0;
        while (digit()) {
            value = value * 10 + static_cast<unsigned>(text[at++].unicode() - u'0');
            // Checked after each digit, so value cannot overflow, and 0001 fails on its fourth
            // digit.
            if (++digits > 3 || value > 255) return std::nullopt;
        }
        address = (address << 8) | value;
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

SystemTime GetUtc8Time() {
    const auto& clock = UtcClock();
    const QDateTime utc = clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
    // Still a UTC value, so its fields read as the wall clock eight hours ahead.
    const QDateTime shifted = utc.addSecs(8 * 3600);
    const QDate date = shifted.date();
    const QTime time = shifted.time();
    SystemTime st;
    st.wYear = static_cast<uint16_t>(date.year());
    st.wMonth = static_cast<uint16_t>(date.month());
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 0.
    st.wDayOfWeek = static_cast<uint16_t>(date.dayOfWeek() % 7);
    st.wDay = static_cast<uint16_t>(date.day());
    st.wHour = static_cast<uint16_t>(time.hour());
    st.wMinute = static_cast<uint16_t>(time.minute());
    st.wSecond = static_cast<uint16_t>(time.second());
    st.wMilliseconds = static_cast<uint16_t>(time.msec());
    return st;
}

void SetUtcClockForTesting(std::function<QDateTime()> clock) {
    UtcClock() = std::move(clock);
}
