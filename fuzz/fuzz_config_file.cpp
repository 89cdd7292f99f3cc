// quillet-ctl's readers of what a person writes: the first byte picks the reader (modulo 5), the
// rest is its input:
//   0 a JSON configuration file's text      1 an inventory's text
//   2 FIELD=VALUE arguments, one a line     3 address ranges, one a line
//   4 a configuration file on disk (JSON, or else a users.dat record)
// Every accepted value must keep the documented rules, checked here without the reader's own
// checks, and an accepted configuration written as JSON must read back unchanged. A refusal
// tells at most kMaxProblems problems and a count. Address ranges are compared with a plain
// reading of the documented forms.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ctl/ConfigFile.h"
#include "ctl/Targets.h"

using namespace ctl;

namespace {

// The documented order of a configuration's fields: the device's four, then eight per channel.
enum Rule { Address, Mac, WorkMode, Port, Baud, DataBits, Parity, StopBits };
constexpr Rule kDeviceRules[4] = {Address, Address, Address, Mac};
constexpr Rule kChannelRules[8] = {WorkMode, Port, Address, Port, Baud, DataBits, Parity, StopBits};

Rule RuleOf(int index) {
    return index < 4 ? kDeviceRules[index] : kChannelRules[(index - 4) % 8];
}

bool Allowed(Rule rule, int64_t v) {
    switch (rule) {
        case Address:
            return v >= 0 && v <= 0xFFFFFFFFll;
        case Mac: {
            const int64_t first = v >> 40;
            return v >= 0 && v < (int64_t{1} << 48) && first != 0 && first % 4 == 0;
        }
        case WorkMode:
            return v == 0 || v == 1;
        case Port:
            return v >= 0 && v <= 65535;
        case Baud:
            for (int64_t rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
                if (v == rate) return true;
            return false;
        case DataBits:
            return v == 7 || v == 8;
        case Parity:
            return v >= 0 && v <= 2;
        case StopBits:
            return v == 1 || v == 2;
    }
    return false;
}

void CheckAccepted(const PartialConfig& config, bool workModeAllowed) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (!config[i]) continue;
        if (!Allowed(RuleOf(i), *config[i])) std::abort();
        if (RuleOf(i) == WorkMode && !workModeAllowed) std::abort();
    }
    QString error;
    const QByteArray written = QJsonDocument(ToJson(config)).toJson();
    const auto again = ConfigFromJson(written, QStringLiteral("again.json"), &error);
    if (!again || *again != config) std::abort();
}

void CheckRefusal(const QString& error) {
    if (error.isEmpty() || error.count(u'\n') > kMaxProblems) std::abort();
}

// A dotted quad as documented: four decimal octets 0..255 without leading zeros.
std::optional<uint32_t> Quad(const std::u16string& s) {
    uint32_t out = 0;
    size_t at = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (at >= s.size() || s[at] != u'.') return std::nullopt;
            ++at;
        }
        const size_t start = at;
        uint32_t value = 0;
        while (at < s.size() && s[at] >= u'0' && s[at] <= u'9' && at - start < 4)
            value = value * 10 + (s[at++] - u'0');
        const size_t digits = at - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s[start] == u'0'))
            return std::nullopt;
        out = out << 8 | value;
    }
    if (at != s.size()) return std::nullopt;
    return out;
}

// first..last of an address, a range A-B of at most 65536 or a block /16 to /32 (without its
// network and broadcast addresses up to /30).
std::optional<std::pair<uint32_t, uint32_t>> Span(const std::u16string& s) {
    if (const size_t slash = s.find(u'/'); slash != std::u16string::npos) {
        const auto base = Quad(s.substr(0, slash));
        const std::u16string p = s.substr(slash + 1);
        if (!base || p.empty() || p.size() > 2 || (p.size() == 2 && p[0] == u'0')) return {};
        int prefix = 0;
        for (char16_t c : p) {
            if (c < u'0' || c > u'9') return {};
            prefix = prefix * 10 + (c - u'0');
        }
        if (prefix < 16 || prefix > 32) return {};
        const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
        uint32_t first = *base & mask, last = first | ~mask;
        if (prefix <= 30) ++first, --last;
        return std::pair{first, last};
    }
    if (const size_t dash = s.find(u'-'); dash != std::u16string::npos) {
        const auto a = Quad(s.substr(0, dash));
        const auto b = Quad(s.substr(dash + 1));
        if (!a || !b || *b < *a || *b - *a >= 65536) return {};
        return std::pair{*a, *b};
    }
    if (const auto a = Quad(s)) return std::pair{*a, *a};
    return {};
}

void CheckTargets(const QString& line) {
    QString error;
    const auto targets = ParseTargets(line, &error);
    const auto span = Span(line.toStdU16String());
    if (targets.has_value() != span.has_value()) std::abort();
    if (!targets) return;
    if (targets->size() != uint64_t{span->second} - span->first + 1) std::abort();
    for (size_t i = 0; i < targets->size(); ++i)
        if ((*targets)[i] != span->first + i) std::abort();
}

void CheckInventory(const QByteArray& text) {
    QString error;
    const auto devices = InventoryFromJson(text, QStringLiteral("fuzz.json"), {}, &error);
    if (!devices) return CheckRefusal(error);
    if (devices->empty()) std::abort();
    for (const InventoryDevice& device : *devices) {
        if (Quad(device.address.toStdU16String()) != device.ip) std::abort();
        CheckAccepted(device.config, true);
    }
}

void CheckAssignments(const QByteArray& text) {
    QString error;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    const auto config = ConfigFromAssignments(lines, &error);
    if (!config) {
        if (error.isEmpty()) std::abort();
        return;
    }
    CheckAccepted(*config, false);
    // What `set` was given as a value reads back as the same value.
    for (int i = 0; i < kFieldCount; ++i) {
        if (!(*config)[i]) continue;
        QString why;
        if (ValueFromText(i, ValueText(i, *(*config)[i]), &why) != (*config)[i]) std::abort();
    }
}

void CheckFile(const QByteArray& bytes) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("config"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    QString error;
    const auto config = LoadConfigFile(path, &error);
    if (!config) return CheckRefusal(error);
    // A users.dat record gives no work mode.
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF")) body = body.sliced(3);
    CheckAccepted(*config, body.trimmed().startsWith('{'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Not a copy: a read past the input's end is seen.
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 1,
                                                    static_cast<qsizetype>(size - 1));
    QString error;
    switch (data[0] % 5) {
        case 0:
            if (const auto config = ConfigFromJson(text, QStringLiteral("fuzz.json"), &error))
                CheckAccepted(*config, true);
            else
                CheckRefusal(error);
            break;
        case 1:
            CheckInventory(text);
            break;
        case 2:
            CheckAssignments(text);
            break;
        case 3:
            for (const QString& line : QString::fromUtf8(text).split(u'\n')) CheckTargets(line);
            break;
        case 4:
            CheckFile(text);
            break;
    }
    return 0;
}
