/*
 * Translates between a program's line settings and the device's one-byte form. Apply() changes
 * only the bits of the requested field and leaves the rest of the current byte alone, looking
 * rates up through BaudCode(). SettingsText() goes the other way, for people to read.
 */
#include "bridge/Endpoint.h"

#include <optional>

namespace bridge {

namespace {
// The position is the code: 1200 is at index 0 and has code 1, 115200 is at index 7 and has code
// 8. The order and the loop bound in BaudCode() belong together.
constexpr uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

BridgeSink::~BridgeSink() = default;

uint8_t BaudCode(uint32_t rate) {
    for (uint8_t i = 0; i < 8; ++i)
        if (kRates[i] == rate) return i + 1;
    return 0;
}

std::optional<uint8_t> Apply(uint8_t current, const SettingsRequest& r) {
    using Field = SettingsRequest::Field;
    if (r.value == 0) return current;
    switch (r.field) {
        case Field::Baud: {
            const uint8_t code = BaudCode(r.value);
            if (code == 0) return std::nullopt;
            return static_cast<uint8_t>((current & 0xF0) | code);
        }
        case Field::DataBits:
            if (r.value != 7 && r.value != 8) return std::nullopt;
            return static_cast<uint8_t>((current & ~0x20) | (r.value == 8 ? 0x20 : 0));
        case Field::Parity:  // RFC 2217: 1 none, 2 odd, 3 even; mark and space the device lacks
            if (r.value > 3) return std::nullopt;
            return static_cast<uint8_t>((current & 0x3F) | ((r.value - 1) << 6));
        case Field::StopBits:  // 1, 2; 3 is one and a half
            if (r.value > 2) return std::nullopt;
            return static_cast<uint8_t>((current & ~0x10) | (r.value == 2 ? 0x10 : 0));
        // Replaces baud and stop bits in one step and keeps data bits and parity: 0xA8 with 9600
        // and two stop bits becomes 0xA0 | 0x10 | 4 = 0xB4.
        case Field::PtyLine: {
            const uint8_t code = BaudCode(r.value);
            if (code == 0) return std::nullopt;
            return static_cast<uint8_t>((current & 0xE0) | (r.stopBits == 2 ? 0x10 : 0) | code);
        }
    }
    return std::nullopt;
}

QString SettingsText(uint8_t settings) {
    const SerialSettings s = DecodeSerialSettings(settings);
    static const char* const parity[] = {"none", "odd", "even", "odd+even"};
    return QStringLiteral("%1-%2-%3-%4")
        .arg(s.baud < 0 ? QStringLiteral("invalid") : QString::number(s.baud))
        .arg(s.dataFlag ? 8 : 7)
        .arg(QLatin1String(parity[s.parity & 3]))
        .arg(s.stopFlag ? 2 : 1);
}

}  // namespace bridge
