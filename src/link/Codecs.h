#pragma once

// Value codecs of the device link: the packed serial-settings byte, parity names, MAC texts,
// dotted IPv4 texts and the fixed UTC+8 clock. Pure functions; nothing here touches a device.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// One channel's serial settings as packed in a byte: baud code in bits 0-3, stop-bit flag in
// bit 4, data-bit flag in bit 5, parity in bits 6-7.
struct SerialSettings {
    int32_t baud = -1;     // bits per second, or -1 for an invalid baud code
    uint8_t stopFlag = 0;  // 0 = 1 stop bit, 1 = 2
    uint8_t dataFlag = 0;  // 0 = 7 data bits, 1 = 8
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 both bits set
};

SerialSettings DecodeSerialSettings(uint8_t settings);
uint8_t EncodeSerialSettings(uint8_t baudCode, uint8_t stopSel, uint8_t dataSel, uint8_t paritySel);

// "<Error>" for values outside 0..2.
QString ParityName(uint8_t parity);
// Empty for values outside 0..2.
QString ParityNameOrEmpty(uint8_t parity);

// How the text forms of an address are read, chosen by each caller. Lenient is how the page
// reads what an operator typed; Strict accepts only the form the programs write.
enum class TextRule { Strict, Lenient };

// "XX-XX-XX-XX-XX-XX", upper-case hexadecimal.
QString FormatMac(const uint8_t mac[6]);

struct MacParse {
    enum Problem : uint8_t { MAC_OK, MAC_LENGTH, MAC_SEPARATOR, MAC_DIGITS, MAC_FIRST_BYTE_ZERO };
    Problem problem = MAC_OK;
    int field = 0;  // MAC_SEPARATOR: the field the separator precedes; MAC_DIGITS: the field 0..5
    explicit operator bool() const { return problem == MAC_OK; }
};
// Reads six two-digit hexadecimal fields at positions 0, 3, 6, 9, 12 and 15 of a 17-character
// text. Lenient: the blanks around the text are taken off first and the separators are not
// examined. Strict: no blanks, and the five separators are all '-' or all ':'. A text of another
// length, a wrong separator or a field that is not two hexadecimal digits fails and leaves `out`
// untouched; any other text writes all six bytes into `out` and fails only when the first byte
// is 0. The problems are checked field by field in text order.
MacParse ParseMac(QStringView text, TextRule rule, uint8_t out[6]);

// A calendar time, laid out field by field like the system time record of the device's
// original tooling.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;  // 0 = Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// "04-MM-DD-hh-mm-ss": decimal numbers that are later read back as hexadecimal MAC bytes.
QString MacTextFromClock(const SystemTime& time);

// "a.b.c.d" from a host-order address (first octet in the most significant byte): the one
// place where an address becomes text.
QString FormatDottedQuad(uint32_t address);
void AppendDottedQuad(QString& out, uint32_t address);
// Host-order address from "a.b.c.d": four decimal octets 0..255 of one to three digits and
// nothing else. Lenient takes leading zeros ("010.0.0.1" is 10.0.0.1); Strict does not.
std::optional<uint32_t> ParseDottedQuad(QStringView text, TextRule rule);

// The current time as UTC plus exactly eight hours, whatever the machine's time zone.
SystemTime GetUtc8Time();
// Replaces the UTC source of GetUtc8Time (the function returns a UTC QDateTime); an empty
// function restores the real clock.
void SetUtcClockForTesting(std::function<QDateTime()> clock);
