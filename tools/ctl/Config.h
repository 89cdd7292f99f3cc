#pragma once

// A device server's configuration as quillet-ctl handles it: every field may be absent, so the
// same type holds a partial configuration file, what a device reported and what it stored.
// Every value fits a 64-bit integer (addresses host order, the MAC as 48 bits, parity 0..2,
// work mode 0 server / 1 client), so a configuration is one array indexed by field.

#include <QJsonObject>
#include <QString>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "link/Codecs.h"
#include "link/DeviceConfig.h"

namespace ctl {

enum class FieldKind {
    Ip,
    Mask,
    Gateway,
    Mac,
    WorkMode,
    LocalPort,
    RemoteIp,
    RemotePort,
    Baud,
    DataBits,
    Parity,
    StopBits,
};

constexpr int kDeviceFieldCount = 4;   // Ip .. Mac
constexpr int kChannelFieldCount = 8;  // WorkMode .. StopBits
constexpr int kFieldCount = kDeviceFieldCount + CHANNEL_COUNT * kChannelFieldCount;

struct Field {
    FieldKind kind;
    int channel;  // 1..8 for channel fields, 0 for device fields
};

Field FieldAt(int index);
int FieldIndex(FieldKind kind, int channel = 0);
// "device.ip", "channel.3.serial.baud", ...
QString FieldName(int index);
// -1 when the name is not a field.
int FieldFromName(const QString& name);
bool IsSerialField(FieldKind kind);

// The values side by side and a bit for each field that is set: half the size of an array of
// optionals, and a fleet holds three configurations for every device at once.
class PartialConfig {
  public:
    // A field of a configuration that can be set, read and cleared like an optional.
    class Slot {
      public:
        Slot(PartialConfig& config, int index) : m_config(config), m_index(index) {}
        Slot& operator=(std::optional<int64_t> value) {
            m_config.Set(m_index, value);
            return *this;
        }
        Slot& operator=(const Slot& other) { return *this = std::optional<int64_t>(other); }
        operator std::optional<int64_t>() const { return std::as_const(m_config)[m_index]; }
        void reset() { m_config.Set(m_index, std::nullopt); }
        bool has_value() const { return m_config.Has(m_index); }
        explicit operator bool() const { return has_value(); }
        int64_t operator*() const { return m_config.m_values[static_cast<size_t>(m_index)]; }
        friend bool operator==(const Slot& slot, const std::optional<int64_t>& value) {
            return std::optional<int64_t>(slot) == value;
        }

      private:
        PartialConfig& m_config;
        int m_index;
    };

    Slot operator[](int index) { return {*this, index}; }
    std::optional<int64_t> operator[](int index) const {
        if (!Has(index)) return std::nullopt;
        return m_values[static_cast<size_t>(index)];
    }
    std::optional<int64_t> at(FieldKind kind, int channel = 0) const {
        return (*this)[FieldIndex(kind, channel)];
    }
    bool empty() const { return m_set.none(); }
    // Fields set in `later` replace those of this configuration.
    void MergeFrom(const PartialConfig& later) {
        for (int i = 0; i < kFieldCount; ++i)
            if (later.Has(i)) Set(i, later.m_values[static_cast<size_t>(i)]);
    }
    // A field not set holds 0, so that equal configurations compare equal member by member.
    bool operator==(const PartialConfig&) const = default;

  private:
    bool Has(int index) const { return m_set.test(static_cast<size_t>(index)); }
    void Set(int index, std::optional<int64_t> value) {
        m_set.set(static_cast<size_t>(index), value.has_value());
        m_values[static_cast<size_t>(index)] = value.value_or(0);
    }

    std::array<int64_t, kFieldCount> m_values{};
    std::bitset<kFieldCount> m_set;
};

// What a configuration block of `channels` channels (8, or 3 for the short block) and, when
// `withMac`, a MAC reply tell of a device. The short block carries no serial settings. Serial
// settings of a baud rate of 0 (never reported) and a parity of 3 are left out.
PartialConfig FromDeviceConfig(const DeviceConfig& config, int channels, bool withMac);

// The value as text: dotted addresses, "XX-XX-XX-XX-XX-XX", "none"/"odd"/"even",
// "server"/"client", numbers.
QString ValueText(int field, int64_t value);
// The value as it stands in a configuration file (numbers stay numbers).
QJsonValue ValueJson(int field, int64_t value);

// The configuration-file object of a configuration: "version", "device" and "channels", with
// only the fields that are present.
QJsonObject ToJson(const PartialConfig& config);

// quillet-ctl reads addresses in the strict form: four decimal octets 0..255, no leading zeros.
inline std::optional<uint32_t> ParseIpv4(const QString& text) {
    return ParseDottedQuad(text, TextRule::Strict);
}
// A MAC in the strict form (six two-digit hexadecimal fields joined by '-' or ':'), whose first
// byte is neither 0 nor other than a multiple of 4. On failure `why` says what is wrong.
std::optional<int64_t> ParseMacValue(const QString& text, QString* why);
void MacBytes(int64_t value, uint8_t out[6]);
int64_t MacValue(const uint8_t mac[6]);

// Checks a value given as JSON (from a file) or as text (from FIELD=VALUE) for `field`. On
// failure `why` says what is wrong with it.
std::optional<int64_t> ValueFromJson(int field, const QJsonValue& value, QString* why);
std::optional<int64_t> ValueFromText(int field, const QString& text, QString* why);

// The management port, on which every device answers; no channel may listen on it.
constexpr int kManagementPort = 65530;

// 0..32 for a mask whose ones come first, -1 for one with a hole (255.0.255.0).
int MaskPrefix(uint32_t mask);

struct NetworkProblem {
    int field = 0;
    QString reason;
    bool storable = false;  // a device stores it all the same: --force accepts it
};

// The values of `config` that no network can use, in field order: a mask with a hole, the device
// IP 0.0.0.0 or 255.255.255.255, a device IP that is its subnet's network or broadcast address,
// a gateway outside the subnet or on one of those two addresses, two channels on one local port
// and a channel on the management port. A rule that needs several fields is applied only when
// `config` has them all; /31 and /32 subnets have no network and broadcast addresses, and the
// gateway 0.0.0.0 is none.
std::vector<NetworkProblem> NetworkProblems(const PartialConfig& config);

}  // namespace ctl
