#include "ctl/Config.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "link/Codecs.h"
#include "link/Protocol.h"

namespace ctl {

namespace {

// Indexed by the kind minus WorkMode, so the order must follow FieldKind. Whether a key belongs in
// the nested serial object is decided by IsSerialField, not by this table.
constexpr const char* kChannelKeys[kChannelFieldCount] = {
    "work_mode", "local_port", "remote_ip", "remote_port",
    "baud",      "data_bits",  "parity",    "stop_bits",
};
constexpr const char* kDeviceKeys[kDeviceFieldCount] = {"ip", "mask", "gateway", "mac"};
// The position is the stored parity value; CheckText and ValueText both depend on it.
constexpr const char* kParityNames[3] = {"none", "odd", "even"};

bool IsAddress(FieldKind k) {
    return k == FieldKind::Ip || k == FieldKind::Mask || k == FieldKind::Gateway ||
           k == FieldKind::RemoteIp;
}

// Kinds written as JSON numbers. Parity and work mode are stored as integers too, but they are
// written as words and so go through CheckText.
bool IsNumber(FieldKind k) {
    return k == FieldKind::LocalPort || k == FieldKind::RemotePort || k == FieldKind::Baud ||
           k == FieldKind::DataBits || k == FieldKind::StopBits;
}

QString BaudList() {
    QStringList rates;
    for (int32_t r : BAUD_RATES) rates << QString::number(r);
    return rates.join(QLatin1String(", "));
}

// For messages: QString::number on the double 10000000 gives 1e+07, while the integer form gives
// all the digits. The 1e15 bound also keeps the cast inside qint64.
QString NumberText(double v) {
    return v == std::floor(v) && std::fabs(v) < 1e15 ? QString::number(static_cast<qint64>(v))
                                                     : QString::number(v);
}

// Range and list checks shared by the JSON and the text forms of a number; `shown` is the number
// as messages write it.
std::optional<int64_t> CheckNumber(FieldKind kind, int64_t v, const QString& shown, QString* why) {
    switch (kind) {
        case FieldKind::LocalPort:
        case FieldKind::RemotePort:
            if (v >= 0 && v <= 65535) return v;
            *why = QStringLiteral("%1 is outside 0..65535").arg(shown);
            return std::nullopt;
        case FieldKind::Baud:
            if (BaudCodeOfRate(v) != 0) return v;
            *why = QStringLiteral("%1 is not one of %2").arg(shown, BaudList());
            return std::nullopt;
        case FieldKind::DataBits:
            if (v == 7 || v == 8) return v;
            *why = QStringLiteral("%1 is neither 7 nor 8").arg(shown);
            return std::nullopt;
        case FieldKind::StopBits:
            if (v == 1 || v == 2) return v;
            *why = QStringLiteral("%1 is neither 1 nor 2").arg(shown);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// A whole number too large for int64_t fits no field: it is checked as this one, which none takes,
// and named as written.
constexpr int64_t kTooLarge = std::numeric_limits<int64_t>::max();

// Turns the written form of a field that is not a number into its stored integer. Words must match
// exactly, so "Even" is refused, and why must not be null.
std::optional<int64_t> CheckText(FieldKind kind, const QString& text, QString* why) {
    if (IsAddress(kind)) {
        if (auto ip = ParseIpv4(text)) return *ip;
        *why = QStringLiteral("'%1' is not a dotted IPv4 address").arg(text);
        return std::nullopt;
    }
    switch (kind) {
        case FieldKind::Mac:
            return ParseMacValue(text, why);
        case FieldKind::Parity:
            for (int p = 0; p < 3; ++p)
                if (text == QLatin1String(kParityNames[p])) return p;
            *why = QStringLiteral("'%1' is not one of none, odd, even").arg(text);
            return std::nullopt;
        case FieldKind::WorkMode:
            if (text == QLatin1String("server")) return 0;
            if (text == QLatin1String("client")) return 1;
            *why = QStringLiteral("'%1' is neither server nor client").arg(text);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Index 15, for example, leaves rest 11: 11 % 8 = 3 selects RemotePort and 11 / 8 + 1 = 2 is the
// channel. The index must lie in 0..kFieldCount-1; it is not checked.
Field FieldAt(int index) {
    if (index < kDeviceFieldCount) return {static_cast<FieldKind>(index), 0};
    const int rest = index - kDeviceFieldCount;
    return {
        static_cast<FieldKind>(static_cast<int>(FieldKind::WorkMode) + rest % kChannelFieldCount),
        rest / kChannelFieldCount + 1};
}

// The channel is ignored for device kinds but must start at 1 for the others: with the default 0,
// WorkMode would give 4 - 8 = -4, outside the array.
int FieldIndex(FieldKind kind, int channel) {
    const int k = static_cast<int>(kind);
    if (k < kDeviceFieldCount) return k;
    return kDeviceFieldCount + (channel - 1) * kChannelFieldCount +
           (k - static_cast<int>(FieldKind::WorkMode));
}

bool IsSerialField(FieldKind kind) {
    return kind == FieldKind::Baud || kind == FieldKind::DataBits || kind == FieldKind::Parity ||
           kind == FieldKind::StopBits;
}

// Index 24 leaves rest 20, which is kind Baud of channel 3, and so becomes channel.3.serial.baud.
QString FieldName(int index) {
    const Field f = FieldAt(index);
    const int k = static_cast<int>(f.kind);
    if (f.channel == 0) return QStringLiteral("device.") + QLatin1String(kDeviceKeys[k]);
    const char* key = kChannelKeys[k - static_cast<int>(FieldKind::WorkMode)];
    return QStringLiteral("channel.%1.%2%3")
        .arg(f.channel)
        .arg(IsSerialField(f.kind) ? QStringLiteral("serial.") : QString())
        .arg(QLatin1String(key));
}

// Compares against the generated names, so the accepted names cannot drift from FieldName. The
// match is exact: channel.03.local_port is not a field.
int FieldFromName(const QString& name) {
    for (int i = 0; i < kFieldCount; ++i)
        if (FieldName(i) == name) return i;
    return -1;
}

PartialConfig FromDeviceConfig(const DeviceConfig& config, int channels, bool withMac) {
    PartialConfig out;
    out[FieldIndex(FieldKind::Ip)] = config.deviceIp;
    out[FieldIndex(FieldKind::Mask)] = config.netmask;
    out[FieldIndex(FieldKind::Gateway)] = config.gateway;
    if (withMac) out[FieldIndex(FieldKind::Mac)] = MacValue(config.mac);
    for (int c = 1; c <= channels && c <= CHANNEL_COUNT; ++c) {
        const int i = c - 1;
        out[FieldIndex(FieldKind::WorkMode, c)] = config.workMode[i] != 0 ? 1 : 0;
        out[FieldIndex(FieldKind::LocalPort, c)] = config.localPort[i];
        out[FieldIndex(FieldKind::RemotePort, c)] = config.remotePort[i];
        out[FieldIndex(FieldKind::RemoteIp, c)] = config.remoteIp[i];
        // The short block does not carry the serial settings.
        if (channels < CHANNEL_COUNT || BaudCodeOfRate(config.baudRate[i]) == 0) continue;
        out[FieldIndex(FieldKind::Baud, c)] = config.baudRate[i];
        out[FieldIndex(FieldKind::DataBits, c)] = config.dataBits[i];
        out[FieldIndex(FieldKind::StopBits, c)] = config.stopBits[i];
        if (config.parity[i] >= 0 && config.parity[i] <= 2)
            out[FieldIndex(FieldKind::Parity, c)] = config.parity[i];
    }
    return out;
}

QString ValueText(int field, int64_t value) {
    const FieldKind kind = FieldAt(field).kind;
    if (IsAddress(kind)) return FormatDottedQuad(static_cast<uint32_t>(value));
    switch (kind) {
        case FieldKind::Mac: {
            uint8_t mac[6];
            MacBytes(value, mac);
            return FormatMac(mac);
        }
        case FieldKind::Parity:
            // The range test guards the three-entry table; another value is shown as its number.
            return value >= 0 && value <= 2 ? QLatin1String(kParityNames[value])
                                            : QString::number(value);
        case FieldKind::WorkMode:
            return value != 0 ? QStringLiteral("client") : QStringLiteral("server");
        default:
            return QString::number(value);
    }
}

QJsonValue ValueJson(int field, int64_t value) {
    if (IsNumber(FieldAt(field).kind)) return QJsonValue(static_cast<qint64>(value));
    return ValueText(field, value);
}

QJsonObject ToJson(const PartialConfig& config) {
    QJsonObject root;
    root.insert(QStringLiteral("version"), 1);
    QJsonObject device;
    for (int i = 0; i < kDeviceFieldCount; ++i)
        if (config[i]) device.insert(QLatin1String(kDeviceKeys[i]), ValueJson(i, *config[i]));
    if (!device.isEmpty()) root.insert(QStringLiteral("device"), device);
    QJsonArray channels;
    for (int c = 1; c <= CHANNEL_COUNT; ++c) {
        QJsonObject channel;
        QJsonObject serial;
        for (int k = 0; k < kChannelFieldCount; ++k) {
            const int index = kDeviceFieldCount + (c - 1) * kChannelFieldCount + k;
            if (!config[index]) continue;
            const QJsonValue v = ValueJson(index, *config[index]);
            if (IsSerialField(FieldAt(index).kind))
                serial.insert(QLatin1String(kChannelKeys[k]), v);
            else
                channel.insert(QLatin1String(kChannelKeys[k]), v);
        }
        if (!serial.isEmpty()) channel.insert(QStringLiteral("serial"), serial);
        // The channel number goes in only after this test. Added earlier, it would make the object
        // non-empty and every channel would be written, even those without a field.
        if (channel.isEmpty()) continue;
        channel.insert(QStringLiteral("channel"), c);
        channels.append(channel);
    }
    if (!channels.isEmpty()) root.insert(QStringLiteral("channels"), channels);
    return root;
}

std::optional<int64_t> ParseMacValue(const QString& text, QString* why) {
    auto fail = [&](const QString& reason) -> std::optional<int64_t> {
        if (why) *why = QStringLiteral("'%1': %2").arg(text, reason);
        return std::nullopt;
    };
    uint8_t bytes[6];
    const MacParse parse = ParseMac(text, TextRule::Strict, bytes);
    switch (parse.problem) {
        case MacParse::MAC_OK:
            break;
        case MacParse::MAC_LENGTH:
            return fail(QStringLiteral("a MAC is six two-digit hexadecimal fields"));
        case MacParse::MAC_SEPARATOR:
            return fail(QStringLiteral("fields are joined by - or :"));
        case MacParse::MAC_DIGITS:
            return fail(QStringLiteral("'%1' is not a two-digit hexadecimal field")
                            .arg(text.mid(3 * parse.field, 2)));
        case MacParse::MAC_FIRST_BYTE_ZERO:
            return fail(QStringLiteral("the first byte must not be 0"));
    }
    if (bytes[0] % 4 != 0) return fail(QStringLiteral("the first byte must be a multiple of 4"));
    return MacValue(bytes);
}

void MacBytes(int64_t value, uint8_t out[6]) {
    // Highest byte first, the inverse of MacValue: byte 0 is shifted down by 40 bits, byte 5 by
    // none.
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (5 - i)));
}

int64_t MacValue(const uint8_t mac[6]) {
    int64_t v = 0;
    for (int i = 0; i < 6; ++i) v = (v << 8) | mac[i];
    return v;
}

std::optional<int64_t> ValueFromJson(int field, const QJsonValue& value, QString* why) {
    const FieldKind kind = FieldAt(field).kind;
    if (IsNumber(kind)) {
        if (!value.isDouble()) {
            *why = QStringLiteral("must be a number");
            return std::nullopt;
        }
        const double d = value.toDouble();
        if (d != std::floor(d)) {
            *why = QStringLiteral("%1 is not a whole number").arg(NumberText(d));
            return std::nullopt;
        }
        // QJsonValue keeps a whole number written without fraction or exponent exactly up to
        // 2^63; toDouble() would round 9007199254740993.
        if (std::fabs(d) >= 0x1p63) return CheckNumber(kind, kTooLarge, NumberText(d), why);
        const qint64 v = value.toInteger(static_cast<qint64>(d));
        return CheckNumber(kind, v, QString::number(v), why);
    }
    if (!value.isString()) {
        *why = kind == FieldKind::Mac
                   ? QStringLiteral("must be a text such as \"04-A1-B2-C3-D4-E5\"")
               : IsAddress(kind) ? QStringLiteral("must be a text such as \"10.0.0.7\"")
                                 : QStringLiteral("must be a text");
        return std::nullopt;
    }
    return CheckText(kind, value.toString(), why);
}

std::optional<int64_t> ValueFromText(int field, const QString& text, QString* why) {
    const FieldKind kind = FieldAt(field).kind;
    if (!IsNumber(kind)) return CheckText(kind, text, why);
    // Decimal digits, a minus sign at most: no plus sign, blank or other base.
    const QStringView digits = QStringView(text).sliced(text.startsWith(u'-') ? 1 : 0);
    const bool plain = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    if (!plain) {
        *why = QStringLiteral("'%1' is not a whole number").arg(text);
        return std::nullopt;
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return CheckNumber(kind, ok ? v : kTooLarge, text, why);
}

int MaskPrefix(uint32_t mask) {
    const uint32_t hosts = ~mask;
    if ((hosts & (hosts + 1)) != 0) return -1;
    int prefix = 0;
    for (uint32_t m = mask; m != 0; m <<= 1) ++prefix;
    return prefix;
}

std::vector<NetworkProblem> NetworkProblems(const PartialConfig& config) {
    std::vector<NetworkProblem> out;
    const auto& ip = config.at(FieldKind::Ip);
    const auto& mask = config.at(FieldKind::Mask);
    const auto& gateway = config.at(FieldKind::Gateway);
    const auto quad = [](int64_t v) { return FormatDottedQuad(static_cast<uint32_t>(v)); };

    bool ipUsable = false;
    if (ip && *ip == 0) {
        out.push_back(
            {FieldIndex(FieldKind::Ip), QStringLiteral("0.0.0.0 is no device's address"), false});
    } else if (ip && *ip == 0xFFFFFFFF) {
        out.push_back({FieldIndex(FieldKind::Ip),
                       QStringLiteral("255.255.255.255 is the broadcast address of every network"),
                       true});
    } else {
        ipUsable = ip.has_value();
    }
    const int prefix = mask ? MaskPrefix(static_cast<uint32_t>(*mask)) : -1;
    if (mask && prefix < 0)
        out.push_back({FieldIndex(FieldKind::Mask),
                       QStringLiteral("%1 is not a mask: its ones must come first, as in "
                                      "255.255.255.0")
                           .arg(quad(*mask)),
                       false});
    if (ipUsable && prefix >= 0) {
        const uint32_t m = static_cast<uint32_t>(*mask);
        const uint32_t network = static_cast<uint32_t>(*ip) & m;
        const uint32_t broadcast = network | ~m;
        const QString subnet = QStringLiteral("%1/%2").arg(FormatDottedQuad(network)).arg(prefix);
        // Which address of the subnet `v` would be, when no host may have it.
        const auto reserved = [&](int64_t v) -> QString {
            if (prefix > 30) return QString();
            if (v == network) return QStringLiteral("the network address of ") + subnet;
            if (v == broadcast) return QStringLiteral("the broadcast address of ") + subnet;
            return QString();
        };
        if (const QString r = reserved(*ip); !r.isEmpty())
            out.push_back(
                {FieldIndex(FieldKind::Ip), quad(*ip) + QStringLiteral(" is ") + r, true});
        if (gateway && *gateway != 0) {
            if ((static_cast<uint32_t>(*gateway) & m) != network)
                out.push_back({FieldIndex(FieldKind::Gateway),
                               QStringLiteral("%1 is outside the device's subnet %2")
                                   .arg(quad(*gateway), subnet),
                               true});
            else if (const QString g = reserved(*gateway); !g.isEmpty())
                out.push_back({FieldIndex(FieldKind::Gateway),
                               quad(*gateway) + QStringLiteral(" is ") + g, true});
        }
    }
    for (int c = 1; c <= CHANNEL_COUNT; ++c) {
        const auto& port = config.at(FieldKind::LocalPort, c);
        if (!port) continue;
        if (*port == kManagementPort) {
            out.push_back({FieldIndex(FieldKind::LocalPort, c),
                           QStringLiteral("%1 is the device's management port").arg(*port), true});
            continue;
        }
        // Port 0 is no port to listen on, so channels may share it.
        if (*port == 0) continue;
        for (int earlier = 1; earlier < c; ++earlier) {
            if (config.at(FieldKind::LocalPort, earlier) != port) continue;
            out.push_back(
                {FieldIndex(FieldKind::LocalPort, c),
                 QStringLiteral("%1 is channel %2's local port too").arg(*port).arg(earlier),
                 true});
            break;
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.field < b.field; });
    return out;
}

}  // namespace ctl
