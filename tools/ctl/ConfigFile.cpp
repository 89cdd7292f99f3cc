#include "ctl/ConfigFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "files/Files.h"
#include "link/History.h"

namespace ctl {

JsonLines::JsonLines(const QByteArray& text) : m_text(text) {
    if (m_text.startsWith("\xEF\xBB\xBF")) m_pos = 3;
    SkipBlanks();
    m_rootLine = m_line;
    Value(0);
}

std::optional<JsonLines::Spot> JsonLines::Find(int node, int index, QByteArrayView name) const {
    const Container& c = m_containers[static_cast<size_t>(node)];
    if (c.array != (index >= 0)) return std::nullopt;
    if (c.array) {
        if (index >= c.size) return std::nullopt;
        if (c.large >= 0) return m_largeArrays[static_cast<size_t>(c.large)][index].spot;
        return m_entries[static_cast<size_t>(c.begin + index)].spot;
    }
    if (c.large >= 0) {
        const auto& keys = m_largeObjects[static_cast<size_t>(c.large)];
        const auto it = keys.constFind(Name(name));
        if (it == keys.constEnd()) return std::nullopt;
        return it.value();
    }
    for (qsizetype i = c.begin; i < c.begin + c.size; ++i)
        if (m_entries[static_cast<size_t>(i)].name == name)
            return m_entries[static_cast<size_t>(i)].spot;
    return std::nullopt;
}

int JsonLines::LineOf(const QString& path) const {
    int line = m_rootLine;
    int node = m_containers.empty() ? -1 : 0;  // the root object
    QStringView rest(path);
    while (!rest.isEmpty() && node >= 0) {
        std::optional<Spot> member;
        qsizetype used = 0;
        if (rest.startsWith(u'[')) {
            const qsizetype close = rest.indexOf(u']');
            bool ok = false;
            const int index = close < 0 ? 0 : rest.sliced(1, close - 1).toInt(&ok);
            if (!ok || index < 0) break;
            member = Find(node, index, {});
            used = close + 1;
        } else {
            // A key may hold '.' or '[' itself: the longest key present wins.
            for (qsizetype cut = rest.size(); cut > 0 && !member;) {
                member = Find(node, -1, rest.first(cut).toUtf8());
                used = cut;
                do {
                    --cut;
                } while (cut > 0 && rest[cut] != u'.' && rest[cut] != u'[');
            }
        }
        if (!member) break;
        line = member->line;
        node = member->node;
        rest = rest.sliced(used);
        if (rest.startsWith(u'.')) rest = rest.sliced(1);
    }
    return line;
}

// The walk advances m_line only here, so blanks must be skipped through this method and not by
// moving m_pos directly.
void JsonLines::SkipBlanks() {
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c == '\n') {
            ++m_line;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            return;
        }
        ++m_pos;
    }
}

// Reads a string token from its opening quote and returns its content as UTF-8: a view of the
// text, or for the rare one with escapes its decoded form, which QJsonDocument gives.
QByteArrayView JsonLines::ReadString() {
    const qsizetype start = m_pos++;
    bool escaped = false;
    while (m_pos < m_text.size() && m_text[m_pos] != '"') {
        if (m_text[m_pos] == '\\') {
            escaped = true;
            ++m_pos;
        }
        ++m_pos;
    }
    m_pos = std::min(m_pos + 1, m_text.size());
    const QByteArrayView raw = QByteArrayView(m_text).sliced(start, m_pos - start);
    if (!escaped) return raw.sliced(1, std::max<qsizetype>(raw.size() - 2, 0));
    const QByteArray list = "[" + raw.toByteArray() + "]";
    m_decoded.push_back(QJsonDocument::fromJson(list).array().at(0).toString().toUtf8());
    return m_decoded.back();
}

QString JsonLines::PathText() const {
    QString out;
    for (const Step& step : m_path) {
        if (step.index >= 0) {
            out += QStringLiteral("[%1]").arg(step.index);
        } else {
            if (!out.isEmpty()) out += u'.';
            out += QString::fromUtf8(step.name);
        }
    }
    return out;
}

// Reads the value at the position; returns its container number, or -1 for a scalar. The keys
// of an object are looked up among its members so far as they are read: in a short list, or in
// a hash once there are many.
int JsonLines::Value(size_t depth) {
    if (m_pos >= m_text.size()) return -1;
    const char open = m_text[m_pos];
    if (open == '"') {
        ReadString();
        return -1;
    }
    if (open != '{' && open != '[') {
        while (m_pos < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text[m_pos]))
            ++m_pos;
        return -1;
    }
    const int node = static_cast<int>(m_containers.size());
    m_containers.push_back({open == '[', -1, 0, 0});
    if (m_open.size() <= depth) m_open.resize(depth + 1);
    ++m_pos;
    while (true) {
        SkipBlanks();
        if (m_pos >= m_text.size()) break;
        const char c = m_text[m_pos];
        if (c == '}' || c == ']') {
            ++m_pos;
            break;
        }
        if (c == ',') {
            ++m_pos;
            continue;
        }
        const int line = m_line;
        Step step{{}, -1};
        std::optional<Spot> first;
        if (open == '{') {
            step.name = ReadString();
            SkipBlanks();
            ++m_pos;  // the colon
            SkipBlanks();
            const Open& members = m_open[depth];
            if (!members.keys.isEmpty()) {
                if (const auto it = members.keys.constFind(Name(step.name));
                    it != members.keys.constEnd())
                    first = it.value();
            }
            for (const Entry& e : members.entries)
                if (!first && e.name == step.name) first = e.spot;
        } else {
            const Open& members = m_open[depth];
            step.index = static_cast<int>(members.entries.size() + members.keys.size());
        }
        m_path.push_back(step);
        if (first) {
            if (m_duplicates.size() < size_t{kMaxProblems})
                m_duplicates.push_back({line, first->line, PathText()});
            ++m_duplicateCount;
        }
        const Spot spot{line, Value(depth + 1)};
        m_path.pop_back();
        if (first) continue;  // the first occurrence stays
        Open& members = m_open[depth];
        if (!members.keys.isEmpty() || (open == '{' && members.entries.size() == kSmall)) {
            for (const Entry& e : members.entries) members.keys.insert(Name(e.name), e.spot);
            members.entries.clear();
            members.keys.insert(Name(step.name), spot);
        } else {
            members.entries.push_back({step.name, spot});
        }
    }
    Open& members = m_open[depth];
    Container& container = m_containers[static_cast<size_t>(node)];
    if (!members.keys.isEmpty()) {
        container.size = static_cast<int>(members.keys.size());
        container.large = static_cast<int>(m_largeObjects.size());
        m_largeObjects.push_back(std::exchange(members.keys, {}));
    } else if (members.entries.size() > size_t{kSmall}) {
        container.size = static_cast<int>(members.entries.size());
        container.large = static_cast<int>(m_largeArrays.size());
        m_largeArrays.push_back(std::exchange(members.entries, {}));
    } else {
        container.size = static_cast<int>(members.entries.size());
        container.begin = static_cast<qsizetype>(m_entries.size());
        m_entries.insert(m_entries.end(), members.entries.begin(), members.entries.end());
        members.entries.clear();
    }
    return node;
}

namespace {

// Problems collected while reading one text: the kMaxProblems of the earliest lines are kept
// (in the order given within a line), the others only counted.
class Problems {
  public:
    // The pointer is kept, so the JsonLines must outlive this object. It may be null for input
    // without lines; messages then carry the file name alone.
    Problems(QString file, const JsonLines* lines) : m_file(std::move(file)), m_lines(lines) {}

    // `jsonPath` locates the line; `field` is what the message names.
    void Add(const QString& jsonPath, const QString& field, const QString& reason) {
        AddAt(m_lines ? m_lines->LineOf(jsonPath) : 0, field, reason);
    }
    void AddAt(int line, const QString& field, const QString& reason) {
        ++m_count;
        if (m_items.size() == size_t{kMaxProblems} && line >= m_items.back().first) return;
        const auto at = std::upper_bound(m_items.begin(), m_items.end(), line,
                                         [](int l, const auto& item) { return l < item.first; });
        const QString where = m_lines ? QStringLiteral("%1:%2").arg(m_file).arg(line) : m_file;
        m_items.insert(
            at,
            {line, QStringLiteral("%1: %2: %3").arg(where, Printable(field), Printable(reason))});
        if (m_items.size() > size_t{kMaxProblems}) m_items.pop_back();
    }
    // Problems beyond those added, which are only counted.
    void AddUntold(qsizetype count) { m_count += count; }
    bool empty() const { return m_count == 0; }
    // The first problems in line order, then how many more there are.
    QStringList Lines() const {
        QStringList lines;
        for (const auto& item : m_items) lines << item.second;
        if (const qsizetype more = m_count - static_cast<qsizetype>(m_items.size()); more > 0)
            lines << QStringLiteral("... and %1 more problem%2").arg(more).arg(more > 1 ? "s" : "");
        return lines;
    }
    QString Text() const { return Lines().join(u'\n'); }

  private:
    // Keys and values from the text are printed with their control characters escaped: one
    // problem is one line, and the text sends nothing to the terminal.
    static QString Printable(const QString& text) {
        QString out;
        for (const QChar c : text) {
            if (c == u'\n')
                out += QLatin1String("\\n");
            else if (c == u'\t')
                out += QLatin1String("\\t");
            else if (c.category() == QChar::Other_Control)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out;
    }

    QString m_file;
    const JsonLines* m_lines;
    std::vector<std::pair<int, QString>> m_items;  // by line
    qsizetype m_count = 0;
};

// The position doubles as the field index in ReadConfigObject, so the order must be that of the
// device kinds in FieldKind.
constexpr const char* kDeviceMembers[] = {"ip", "mask", "gateway", "mac"};

// Stores the value only if it passes; a refused one leaves the field in `out` as it was and adds a
// problem.
void ReadField(int field, const QJsonValue& value, const QString& jsonPath, const QString& who,
               PartialConfig& out, Problems& problems) {
    QString why;
    if (auto v = ValueFromJson(field, value, &why))
        out[field] = *v;
    else
        problems.Add(jsonPath, who + FieldName(field), why);
}

// `path` locates the entry in the text, `name` ("channels[2]") is what messages call it.
void ReadChannel(const QJsonObject& entry, const QString& path, const QString& name,
                 const QString& who, bool seen[CHANNEL_COUNT], PartialConfig& out,
                 Problems& problems) {
    // The channel number is settled before any other member, because the target index of every
    // field in the entry depends on it. It is independent of the position in the array:
    // channels[0] may describe channel 3.
    const QJsonValue number = entry.value(QLatin1String("channel"));
    const double n = number.toDouble(-1);
    // A text or a missing member fails isDouble, 2.5 fails the floor test, and 0 or 9 fails the
    // range, so the cast below is exact.
    if (!number.isDouble() || n != std::floor(n) || n < 1 || n > CHANNEL_COUNT) {
        problems.Add(path + QStringLiteral(".channel"), who + name,
                     number.isUndefined() ? QStringLiteral("the channel number (1 to 8) is missing")
                                          : QStringLiteral("the channel number must be 1 to 8"));
        return;
    }
    const int c = static_cast<int>(n);
    // A second entry for the same channel is refused as a whole, without looking at its fields;
    // otherwise it would silently overwrite values of the first.
    if (seen[c - 1]) {
        problems.Add(path + QStringLiteral(".channel"), who + name,
                     QStringLiteral("channel %1 is given twice").arg(c));
        return;
    }
    seen[c - 1] = true;
    // From here on messages use the flat field name, such as channel.3.remote_ip, while memberPath
    // keeps the array position that LineOf needs.
    const QString flat = QStringLiteral("channel.%1.").arg(c);
    const std::pair<const char*, FieldKind> members[] = {
        {"work_mode", FieldKind::WorkMode},
        {"local_port", FieldKind::LocalPort},
        {"remote_ip", FieldKind::RemoteIp},
        {"remote_port", FieldKind::RemotePort},
    };
    // These keys count only inside the serial object; baud placed directly in the channel entry is
    // reported as an unknown field.
    const std::pair<const char*, FieldKind> serialMembers[] = {
        {"baud", FieldKind::Baud},
        {"data_bits", FieldKind::DataBits},
        {"parity", FieldKind::Parity},
        {"stop_bits", FieldKind::StopBits},
    };
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QString key = it.key();
        const QString memberPath = path + u'.' + key;
        if (key == QLatin1String("channel")) continue;
        if (key == QLatin1String("serial")) {
            if (!it.value().isObject()) {
                problems.Add(memberPath, who + flat + key, QStringLiteral("must be an object"));
                continue;
            }
            const QJsonObject serial = it.value().toObject();
            for (auto s = serial.begin(); s != serial.end(); ++s) {
                const auto found =
                    std::find_if(std::begin(serialMembers), std::end(serialMembers),
                                 [&](const auto& m) { return s.key() == QLatin1String(m.first); });
                if (found == std::end(serialMembers))
                    problems.Add(memberPath + u'.' + s.key(),
                                 who + flat + QStringLiteral("serial.") + s.key(),
                                 QStringLiteral("unknown field"));
                else
                    ReadField(FieldIndex(found->second, c), s.value(), memberPath + u'.' + s.key(),
                              who, out, problems);
            }
            continue;
        }
        const auto found = std::find_if(std::begin(members), std::end(members), [&](const auto& m) {
            return key == QLatin1String(m.first);
        });
        if (found == std::end(members))
            problems.Add(memberPath, who + flat + key, QStringLiteral("unknown field"));
        else
            ReadField(FieldIndex(found->second, c), it.value(), memberPath, who, out, problems);
    }
}

// One configuration object; `prefix` is its path in the text ("" or "devices[2]."), `who` what
// messages put before a field name, `extra` members that the caller reads itself.
PartialConfig ReadConfigObject(const QJsonObject& object, const QString& prefix, const QString& who,
                               const QStringList& extra, Problems& problems) {
    // May be only partly filled when something was refused, so the caller must look at `problems`
    // before using it.
    PartialConfig out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QString path = prefix + key;
        // Skipped before the other tests, since a member the caller reads itself, such as address
        // in an inventory entry, would otherwise be reported as unknown.
        if (extra.contains(key)) continue;
        if (key == QLatin1String("$schema")) {
            if (!it.value().isString())
                problems.Add(path, who + key, QStringLiteral("must be a text"));
        } else if (key == QLatin1String("version")) {
            if (it.value().toDouble() != 1)
                problems.Add(path, who + key, QStringLiteral("only version 1 is known"));
        } else if (key == QLatin1String("device")) {
            if (!it.value().isObject()) {
                problems.Add(path, who + key, QStringLiteral("must be an object"));
                continue;
            }
            const QJsonObject device = it.value().toObject();
            for (auto d = device.begin(); d != device.end(); ++d) {
                const auto found =
                    std::find_if(std::begin(kDeviceMembers), std::end(kDeviceMembers),
                                 [&](const char* m) { return d.key() == QLatin1String(m); });
                if (found == std::end(kDeviceMembers))
                    problems.Add(path + u'.' + d.key(), who + QStringLiteral("device.") + d.key(),
                                 QStringLiteral("unknown field"));
                else
                    ReadField(static_cast<int>(found - std::begin(kDeviceMembers)), d.value(),
                              path + u'.' + d.key(), who, out, problems);
            }
        } else if (key == QLatin1String("channels")) {
            if (!it.value().isArray()) {
                problems.Add(path, who + key, QStringLiteral("must be an array"));
                continue;
            }
            // Shared by all entries of the array, which is how ReadChannel notices a channel given
            // twice.
            bool seen[CHANNEL_COUNT] = {};
            const QJsonArray channels = it.value().toArray();
            for (qsizetype i = 0; i < channels.size(); ++i) {
                const QString entry = QStringLiteral("[%1]").arg(i);
                if (!channels[i].isObject())
                    problems.Add(path + entry, who + key + entry,
                                 QStringLiteral("must be an object"));
                else
                    ReadChannel(channels[i].toObject(), path + entry, key + entry, who, seen, out,
                                problems);
            }
        } else {
            problems.Add(path, who + key, QStringLiteral("unknown field"));
        }
    }
    return out;
}

// The document's root object, or a message with the line of the syntax error.
std::optional<QJsonObject> ParseRoot(const QByteArray& text, const QString& name, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const int line = 1 + static_cast<int>(text.left(parseError.offset).count('\n'));
        *error = QStringLiteral("%1:%2: not valid JSON: %3")
                     .arg(name)
                     .arg(line)
                     .arg(parseError.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("%1:1: the file must hold a JSON object").arg(name);
        return std::nullopt;
    }
    return doc.object();
}

// Keys given twice are refused before any value is read: QJsonDocument kept only the last.
bool FoundDuplicates(const JsonLines& lines, Problems& problems) {
    for (const auto& d : lines.Duplicates())
        problems.AddAt(d.line, d.path,
                       QStringLiteral("given twice (first on line %1)").arg(d.firstLine));
    problems.AddUntold(lines.DuplicateCount() - static_cast<qsizetype>(lines.Duplicates().size()));
    return !problems.empty();
}

// A regular file or standard input (`-`), of at most files::kConfigFileLimit bytes.
std::optional<QByteArray> ReadWholeFile(const QString& path, QString* error) {
    files::ReadOptions options;
    options.limit = files::kConfigFileLimit;
    options.standardInput = true;
    files::ReadResult read = files::ReadFile(path, options);
    if (!read.ok()) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(path, read.reason);
        return std::nullopt;
    }
    return std::move(read.bytes);
}

// Reports each value of `config` that no network can use: refused, or under --force with a
// warning when a device can store it.
void CheckNetwork(const PartialConfig& config, const ReadOptions& options,
                  const std::function<void(int field, const QString& reason, bool refused)>& add) {
    if (!options.networkChecks) return;
    for (const NetworkProblem& p : NetworkProblems(config)) {
        if (options.force && p.storable)
            add(p.field, p.reason, false);
        else
            add(p.field, p.storable ? p.reason + QStringLiteral(" (--force accepts it)") : p.reason,
                true);
    }
}

void AddWarnings(Problems& warnings, const ReadOptions& options) {
    if (!options.warnings) return;
    for (const QString& line : warnings.Lines())
        *options.warnings << QStringLiteral("warning: ") + line;
}

// The path in the text of a field that the configuration object at `prefix` ("" or
// "devices[2].") names, or an empty text when it does not name it.
QString FieldPath(const QJsonObject& object, const QString& prefix, int field) {
    const Field f = FieldAt(field);
    const QString name = FieldName(field);
    if (f.channel == 0) {
        const QString member = name.mid(name.indexOf(u'.') + 1);
        return object.value(QLatin1String("device")).toObject().contains(member)
                   ? prefix + QStringLiteral("device.") + member
                   : QString();
    }
    // "channel.3.serial.baud" -> "serial.baud" in the entry of channel 3.
    const QString member = name.section(u'.', 2);
    const QJsonArray channels = object.value(QLatin1String("channels")).toArray();
    for (qsizetype i = 0; i < channels.size(); ++i) {
        const QJsonObject entry = channels[i].toObject();
        if (entry.value(QLatin1String("channel")).toDouble() != f.channel) continue;
        const bool named =
            IsSerialField(f.kind)
                ? entry.value(QLatin1String("serial")).toObject().contains(member.section(u'.', 1))
                : entry.contains(member);
        if (named) return prefix + QStringLiteral("channels[%1].").arg(i) + member;
    }
    return QString();
}

}  // namespace

std::optional<PartialConfig> ConfigFromJson(const QByteArray& text, const QString& name,
                                            QString* error, const ReadOptions& options) {
    const auto root = ParseRoot(text, name, error);
    if (!root) return std::nullopt;
    const JsonLines lines(text);
    if (root->contains(QLatin1String("devices")) || root->contains(QLatin1String("defaults"))) {
        int line = 0;
        for (const char* key : {"devices", "defaults"})
            if (root->contains(QLatin1String(key))) {
                const int at = lines.LineOf(QLatin1String(key));
                line = line == 0 ? at : std::min(line, at);
            }
        *error = QStringLiteral("%1:%2: this is an inventory; use --inventory %1")
                     .arg(name, QString::number(line));
        return std::nullopt;
    }
    Problems problems(name, &lines);
    if (FoundDuplicates(lines, problems)) {
        *error = problems.Text();
        return std::nullopt;
    }
    PartialConfig config = ReadConfigObject(*root, QString(), QString(), {}, problems);
    if (!problems.empty()) {
        *error = problems.Text();
        return std::nullopt;
    }
    Problems warnings(name, &lines);
    CheckNetwork(config, options, [&](int field, const QString& reason, bool refused) {
        (refused ? problems : warnings)
            .Add(FieldPath(*root, QString(), field), FieldName(field), reason);
    });
    if (!problems.empty()) {
        *error = problems.Text();
        return std::nullopt;
    }
    AddWarnings(warnings, options);
    return config;
}

std::optional<PartialConfig> ConfigFromRecord(const DeviceConfig& record, const QString& name,
                                              QString* error, const ReadOptions& options) {
    PartialConfig config = FromDeviceConfig(record, CHANNEL_COUNT, true);
    // The window writes the addresses from its input fields, which a query does not fill, so they
    // are as often the factory address as the device's own.
    bool addressesLeftOut = false;
    for (FieldKind kind : {FieldKind::Ip, FieldKind::Mask, FieldKind::Gateway}) {
        PartialConfig::Slot v = config[FieldIndex(kind)];
        if (*v != 0 && !options.withAddresses) addressesLeftOut = true;
        if (*v == 0 || !options.withAddresses) v.reset();
    }
    // A zero is what a record holds where nothing was reported; baud rates not in the list were
    // left out with the serial settings they come with.
    for (int i = 0; i < kFieldCount; ++i) {
        const FieldKind kind = FieldAt(i).kind;
        if (kind == FieldKind::WorkMode || (config[i] == 0 && !IsSerialField(kind)))
            config[i].reset();
    }
    if (config.empty()) {
        *error =
            QStringLiteral(
                "%1: nothing usable: the record holds no port, remote IP, baud rate or MAC "
                "(all 0)%2")
                .arg(name, addressesLeftOut ? QStringLiteral("; its addresses are taken only with "
                                                             "--with-addresses")
                                            : QString());
        return std::nullopt;
    }
    Problems problems(name, nullptr);
    for (int i = 0; i < kFieldCount; ++i) {
        if (!config[i]) continue;
        // Every value must pass the checks of a file: the record is 32-bit words.
        QString why;
        const QString text = ValueText(i, *config[i]);
        if (!ValueFromText(i, text, &why)) problems.Add(QString(), FieldName(i), why);
    }
    Problems warnings(name, nullptr);
    if (problems.empty())
        CheckNetwork(config, options, [&](int field, const QString& reason, bool refused) {
            (refused ? problems : warnings).Add(QString(), FieldName(field), reason);
        });
    if (!problems.empty()) {
        *error = problems.Text();
        return std::nullopt;
    }
    AddWarnings(warnings, options);
    return config;
}

std::optional<PartialConfig> LoadConfigFile(const QString& path, QString* error,
                                            const ReadOptions& options) {
    const auto text = ReadWholeFile(path, error);
    if (!text) return std::nullopt;
    QByteArrayView body(*text);
    if (body.startsWith("\xEF\xBB\xBF")) body = body.sliced(3);  // a UTF-8 byte-order mark
    if (body.trimmed().startsWith('{')) return ConfigFromJson(*text, path, error, options);
    DeviceConfig record;
    if (text->size() != static_cast<qsizetype>(DEVICE_CONFIG_SIZE) ||
        !HistoryFromBytes(*text, record)) {
        *error = QStringLiteral(
                     "%1: neither a JSON configuration nor a users.dat record (%2 bytes; a "
                     "record has exactly %3)")
                     .arg(path)
                     .arg(text->size())
                     .arg(DEVICE_CONFIG_SIZE);
        return std::nullopt;
    }
    return ConfigFromRecord(record, path, error, options);
}

std::optional<PartialConfig> ConfigFromAssignments(const QStringList& assignments, QString* error,
                                                   const ReadOptions& options) {
    PartialConfig config;
    QStringList problems;
    std::array<QString, kFieldCount> argumentOf;
    for (const QString& a : assignments) {
        const qsizetype eq = a.indexOf(u'=');
        const QString name = eq < 0 ? a : a.left(eq);
        const int field = FieldFromName(name);
        QString why;
        if (eq < 0) {
            why = QStringLiteral("expected FIELD=VALUE");
        } else if (field < 0) {
            why = QStringLiteral("unknown field");
        } else if (FieldAt(field).kind == FieldKind::WorkMode) {
            why = QStringLiteral("the work mode is reported by the device; nothing sets it");
        } else if (auto v = ValueFromText(field, a.mid(eq + 1), &why)) {
            config[field] = *v;
            argumentOf[static_cast<size_t>(field)] = a;
            continue;
        }
        problems << QStringLiteral("argument '%1': %2: %3").arg(a, name, why);
    }
    QStringList warnings;
    if (problems.isEmpty())
        CheckNetwork(config, options, [&](int field, const QString& reason, bool refused) {
            (refused ? problems : warnings)
                << QStringLiteral("argument '%1': %2: %3")
                       .arg(argumentOf[static_cast<size_t>(field)], FieldName(field), reason);
        });
    if (!problems.isEmpty()) {
        *error = problems.join(u'\n');
        return std::nullopt;
    }
    if (options.warnings)
        for (const QString& w : warnings) *options.warnings << QStringLiteral("warning: ") + w;
    return config;
}

std::optional<std::vector<InventoryDevice>> InventoryFromJson(const QByteArray& text,
                                                              const QString& name,
                                                              const PartialConfig& base,
                                                              QString* error,
                                                              const ReadOptions& options) {
    const auto root = ParseRoot(text, name, error);
    if (!root) return std::nullopt;
    const JsonLines lines(text);
    Problems problems(name, &lines);
    if (FoundDuplicates(lines, problems)) {
        *error = problems.Text();
        return std::nullopt;
    }
    PartialConfig defaults;
    std::vector<InventoryDevice> devices;
    for (auto it = root->begin(); it != root->end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("defaults")) {
            if (it.value().isObject())
                defaults = ReadConfigObject(it.value().toObject(), QStringLiteral("defaults."),
                                            QStringLiteral("defaults "), {}, problems);
            else
                problems.Add(key, key, QStringLiteral("must be an object"));
        } else if (key == QLatin1String("$schema")) {
            continue;
        } else if (key != QLatin1String("devices")) {
            problems.Add(key, key, QStringLiteral("unknown field"));
        }
    }
    const QJsonValue list = root->value(QLatin1String("devices"));
    if (!list.isArray() || list.toArray().isEmpty()) {
        problems.Add(QStringLiteral("devices"), QStringLiteral("devices"),
                     QStringLiteral("must be an array of at least one device"));
    } else {
        const QJsonArray array = list.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString path = QStringLiteral("devices[%1]").arg(i);
            if (!array[i].isObject()) {
                problems.Add(path, path, QStringLiteral("must be an object"));
                continue;
            }
            const QJsonObject entry = array[i].toObject();
            const QString address = entry.value(QLatin1String("address")).toString();
            const auto ip = ParseIpv4(address);
            if (!ip) {
                problems.Add(path + QStringLiteral(".address"), path + QStringLiteral(".address"),
                             entry.contains(QLatin1String("address"))
                                 ? QStringLiteral("must be a dotted IPv4 address")
                                 : QStringLiteral("is missing"));
                continue;
            }
            InventoryDevice device{address, *ip, {}};
            device.config =
                ReadConfigObject(entry, path + u'.', QStringLiteral("%1 (%2) ").arg(path, address),
                                 {QStringLiteral("address")}, problems);
            devices.push_back(std::move(device));
        }
    }
    if (!problems.empty()) {
        *error = problems.Text();
        return std::nullopt;
    }
    for (InventoryDevice& device : devices) {
        PartialConfig merged = base;
        merged.MergeFrom(defaults);
        merged.MergeFrom(device.config);
        device.config = merged;
    }

    // Each device's merged configuration is checked as a file is. A message names the device
    // and the line where the device or else the defaults give the value.
    const QJsonObject defaultsObject = root->value(QLatin1String("defaults")).toObject();
    const QJsonArray entries = root->value(QLatin1String("devices")).toArray();
    std::vector<qsizetype> entryOf;  // the index in "devices" of each device read
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].isObject() &&
            ParseIpv4(entries[i].toObject().value(QLatin1String("address")).toString()))
            entryOf.push_back(i);
    const auto where = [&](size_t d, int field) {
        const qsizetype i = entryOf[d];
        const QString entry = QStringLiteral("devices[%1]").arg(i);
        QString path = FieldPath(entries[i].toObject(), entry + u'.', field);
        if (path.isEmpty()) path = FieldPath(defaultsObject, QStringLiteral("defaults."), field);
        return std::make_pair(path.isEmpty() ? entry : path,
                              QStringLiteral("%1 (%2) ").arg(entry, devices[d].address));
    };
    Problems warnings(name, &lines);
    for (size_t d = 0; d < devices.size(); ++d)
        CheckNetwork(devices[d].config, options,
                     [&](int field, const QString& reason, bool refused) {
                         const auto [path, who] = where(d, field);
                         (refused ? problems : warnings).Add(path, who + FieldName(field), reason);
                     });
    // One IP or MAC on two devices makes at least one of them unreachable.
    for (FieldKind kind : {FieldKind::Ip, FieldKind::Mac}) {
        const int field = FieldIndex(kind);
        QHash<int64_t, size_t> first;
        for (size_t d = 0; d < devices.size(); ++d) {
            const auto& v = devices[d].config[field];
            if (!v) continue;
            if (auto it = first.find(*v); it != first.end()) {
                const auto [path, who] = where(d, field);
                problems.Add(
                    path, who + FieldName(field),
                    QStringLiteral("%1 is also the %2 of %3; each device needs its own")
                        .arg(ValueText(field, *v),
                             kind == FieldKind::Ip ? QStringLiteral("IP") : QStringLiteral("MAC"),
                             where(it.value(), field).second.trimmed()));
            } else {
                first.insert(*v, d);
            }
        }
    }
    if (!problems.empty()) {
        *error = problems.Text();
        return std::nullopt;
    }
    AddWarnings(warnings, options);
    return devices;
}

std::optional<std::vector<InventoryDevice>> LoadInventory(const QString& path,
                                                          const PartialConfig& base, QString* error,
                                                          const ReadOptions& options) {
    const auto text = ReadWholeFile(path, error);
    if (!text) return std::nullopt;
    return InventoryFromJson(*text, path, base, error, options);
}

}  // namespace ctl
