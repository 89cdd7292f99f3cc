/*
 * Converts between the link's packed or numeric values and the forms people read: serial settings,
 * parity names, MAC and IPv4 texts, and a UTC+8 calendar time. The parsers check each character
 * before using it and report bad text through their return value. The only state kept is the
 * replaceable clock source, which the time function consults at each call.
 */
#include "link/Codecs.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

namespace {

// Indexed by the low four bits of the settings byte. All 16 values have an entry, so no range
// check is needed; codes 0 and 9 to 15 give -1.
constexpr int32_t kBaudRates[16] = {-1,     1200, 2400, 4800, 9600, 19200, 38400, 57600,
                                    115200, -1,   -1,   -1,   -1,   -1,    -1,    -1};

std::function<QDateTime()>& UtcClock() {
    static std::function<QDateTime()> clock;
    return clock;
}

bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Valid only for characters IsHexDigit accepts. The tests rely on character order: digits come
// before upper-case letters, and those before lower-case ones.
int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u <= u'9') return u - u'0';
    if (u >= u'a') return u - u'a' + 10;
    return u - u'A' + 10;
}

}  // namespace

// For example, 0x74 gives baud code 4 (9600), stop flag 1, data flag 1 and parity 1.
SerialSettings DecodeSerialSettings(uint8_t settings) {
    SerialSettings s;
    s.baud = kBaudRates[settings & 0x0F];
    s.stopFlag = (settings >> 4) & 1;
    s.dataFlag = (settings >> 5) & 1;
    s.parity = (settings >> 6) & 3;
    return s;
}

uint8_t EncodeSerialSettings(uint8_t baudCode, uint8_t stopSel, uint8_t dataSel,
                             uint8_t paritySel) {
    uint8_t settings = baudCode & 0x0F;
    if (stopSel != 0) settings |= 0x10;
    if (dataSel != 0) settings |= 0x20;
    // Selections other than 1 and 2 leave both parity bits clear, so the value 3 that decoding can
    // yield is never produced here.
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

bool ParseMac(const QString& text, uint8_t out[6]) {
    // Blanks around the text are a typing accident, not part of the address.
    const QString mac = text.trimmed();
    if (mac.size() != 17) return false;
    // Fields are collected here first, so a bad digit in a late field cannot leave the caller's
    // buffer half written.
    uint8_t bytes[6];
    for (int field = 0; field < 6; ++field) {
        const QChar hi = mac[field * 3];
        const QChar lo = mac[field * 3 + 1];
        if (!IsHexDigit(hi) || !IsHexDigit(lo)) return false;
        bytes[field] = static_cast<uint8_t>(HexValue(hi) * 16 + HexValue(lo));
    }
    std::copy(bytes, bytes + 6, out);
    return out[0] != 0;
}

QString MacTextFromClock(const SystemTime& time) {
    // Each field is padded to two digits, giving the 17 characters ParseMac expects. December 31,
    // 23:59:58 gives 04-12-31-23-59-58, whose second byte then reads as 0x12, not 12.
    return QString::asprintf("04-%02d-%02d-%02d-%02d-%02d", time.wMonth, time.wDay, time.wHour,
                             time.wMinute, time.wSecond);
}

void AppendDottedQuad(QString& out, uint32_t address) {
    // Four octets of up to three digits and three dots fill 15 characters at most; the length is
    // passed along, so no terminator is needed.
    char16_t text[15];
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xFFu;
        if (shift != 24) text[n++] = u'.';
        if (octet >= 100) text[n++] = static_cast<char16_t>(u'0' + octet / 100);
        // The tens digit is tested against the whole octet, so 105 keeps its middle zero.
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

uint32_t ParseDottedQuad(const char* text) {
    if (text == nullptr) return 0;
    uint32_t address = 0;
    const char* p = text;
    for (int octet = 0; octet < 4; ++octet) {
        // A text that ends early fails here on its terminator, before anything beyond it is read.
        if (octet > 0 && *p++ != '.') return 0;
        if (*p < '0' || *p > '9') return 0;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            // Checked after every digit, so the value cannot overflow. Leading zeros count towards
            // the three digits: "010" is ten, "0010" fails.
            if (++digits > 3 || value > 255) return 0;
        }
        address = (address << 8) | value;
    }
    return *p == '\0' ? address : 0;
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
    // Qt numbers Monday to Sunday 1 to 7; the remainder turns Sunday into 0 and keeps the rest.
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
