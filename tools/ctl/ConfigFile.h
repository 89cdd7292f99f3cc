#pragma once

// Reading configurations from configuration files (JSON, or a users.dat record), inventories
// and FIELD=VALUE arguments. Every value is checked here, before any device is contacted; a
// failure is one message naming the file, the line and the field.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "ctl/Config.h"

namespace ctl {

// A reader reports at most this many problems of one text, the earliest lines first, then how
// many more there are.
constexpr int kMaxProblems = 20;

// Where each member of a JSON text starts (paths such as "device.ip" or
// "channels[2].serial.baud" to 1-based line numbers), and the keys given twice in one object,
// which QJsonDocument would drop silently. Only for texts QJsonDocument accepted; a UTF-8
// byte-order mark at the start is skipped. The text must outlive the index.
class JsonLines {
  public:
    explicit JsonLines(const QByteArray& text);
    // The line of the path, or of its nearest enclosing member that is known; that of the root
    // value at worst.
    int LineOf(const QString& path) const;

    struct Duplicate {
        int line;       // of the second occurrence
        int firstLine;  // of the first
        QString path;
    };
    // The first kMaxProblems keys given again in their object, in the order of the text.
    const std::vector<Duplicate>& Duplicates() const { return m_duplicates; }
    qsizetype DuplicateCount() const { return m_duplicateCount; }

  private:
    // A member of container `parent`: an object's key (index -1) or an array's element.
    struct Key {
        int parent;
        int index;
        QByteArrayView name;
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& key, size_t seed) {
            return qHashMulti(seed, key.parent, key.index, key.name);
        }
    };
    struct Member {
        int line;
        int node;  // its container number, -1 for a scalar
    };

    int Value();
    void SkipBlanks();
    QByteArrayView ReadString();
    const Member* Find(int node, int index, QByteArrayView name) const;
    QString PathText() const;

    const QByteArray& m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_rootLine = 1;
    int m_nodes = 0;
    QHash<Key, Member> m_members;
    std::vector<QByteArray> m_decoded;  // keys written with escapes, as UTF-8
    std::vector<Key> m_path;            // of the value being read
    std::vector<Duplicate> m_duplicates;
    qsizetype m_duplicateCount = 0;
};

// A JSON configuration file's text; `name` is the file name used in messages.
std::optional<PartialConfig> ConfigFromJson(const QByteArray& text, const QString& name,
                                            QString* error);
// A configuration file: JSON when its first character other than a blank is '{', else a
// users.dat record.
std::optional<PartialConfig> LoadConfigFile(const QString& path, QString* error);
// The record of a users.dat as a configuration: addresses, the MAC unless it is all zero, and per
// channel the ports, remote IP and, when reported, the serial settings. Not the work mode.
std::optional<PartialConfig> ConfigFromRecord(const DeviceConfig& record, const QString& name,
                                              QString* error);

// FIELD=VALUE arguments of `set`. The work mode is refused: nothing sets it.
std::optional<PartialConfig> ConfigFromAssignments(const QStringList& assignments, QString* error);

struct InventoryDevice {
    QString address;
    uint32_t ip = 0;
    PartialConfig config;  // base, then defaults, then the device's own fields
};

std::optional<std::vector<InventoryDevice>> InventoryFromJson(const QByteArray& text,
                                                              const QString& name,
                                                              const PartialConfig& base,
                                                              QString* error);
std::optional<std::vector<InventoryDevice>> LoadInventory(const QString& path,
                                                          const PartialConfig& base,
                                                          QString* error);

}  // namespace ctl
