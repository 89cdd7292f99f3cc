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
    // A step of a path: an object's key (index -1) or an array's element.
    struct Step {
        QByteArrayView name;
        int index;
    };
    // Where a member starts, and its container number (-1 for a scalar).
    struct Spot {
        int line;
        int node;
    };
    struct Entry {
        QByteArrayView name;  // empty in an array
        Spot spot;
    };
    // An object or array once read. The members of a small one lie in m_entries, in the order
    // of the text; a large array keeps its own list, a large object a hash of its keys.
    struct Container {
        bool array = false;
        int large = -1;  // in m_largeArrays or m_largeObjects
        qsizetype begin = 0;
        int size = 0;
    };
    // A key with its hash: a probe of a large object's hash then rarely reads the text.
    struct Name {
        QByteArrayView name;
        size_t hash;
        explicit Name(QByteArrayView n) : name(n), hash(qHash(n, QHashSeed::globalSeed())) {}
        bool operator==(const Name& other) const {
            return hash == other.hash && name == other.name;
        }
        friend size_t qHash(const Name& n, size_t) { return n.hash; }
    };
    using Keys = QHash<Name, Spot>;
    // The members of a container being read.
    struct Open {
        std::vector<Entry> entries;
        Keys keys;  // instead, once an object has many members
    };
    static constexpr int kSmall = 16;

    int Value(size_t depth);
    void SkipBlanks();
    QByteArrayView ReadString();
    std::optional<Spot> Find(int node, int index, QByteArrayView name) const;
    QString PathText() const;

    const QByteArray& m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_rootLine = 1;
    std::vector<Container> m_containers;
    std::vector<Entry> m_entries;
    std::vector<std::vector<Entry>> m_largeArrays;
    std::vector<Keys> m_largeObjects;
    std::vector<Open> m_open;           // by depth
    std::vector<QByteArray> m_decoded;  // keys written with escapes, as UTF-8
    std::vector<Step> m_path;           // of the value being read
    std::vector<Duplicate> m_duplicates;
    qsizetype m_duplicateCount = 0;
};

struct ReadOptions {
    // The checks of values no network can use (a mask with a hole, a device IP that is its
    // subnet's broadcast address, a gateway outside the subnet, two channels on one local port,
    // ...) are made on each configuration as it will be applied. Off for a file that an
    // inventory completes: the inventory checks each device's merged configuration.
    bool networkChecks = true;
    // Accepts those of them that a device can store (not a mask with a hole, not the device IP
    // 0.0.0.0), each with a line in `warnings`.
    bool force = false;
    QStringList* warnings = nullptr;
    // A users.dat's IP, mask and gateway are taken too.
    bool withAddresses = false;
};

// A JSON configuration file's text; `name` is the file name used in messages.
std::optional<PartialConfig> ConfigFromJson(const QByteArray& text, const QString& name,
                                            QString* error, const ReadOptions& options = {});
// A configuration file: JSON when its first character other than a blank is '{', else exactly
// one users.dat record.
std::optional<PartialConfig> LoadConfigFile(const QString& path, QString* error,
                                            const ReadOptions& options = {});
// The record of a users.dat as a configuration: what it records of the channels (ports, remote
// IP and serial settings; not the work mode), the MAC, and with `options.withAddresses` the
// device's addresses. Zero values are "not recorded" and left out; a record that leaves nothing
// is refused.
std::optional<PartialConfig> ConfigFromRecord(const DeviceConfig& record, const QString& name,
                                              QString* error, const ReadOptions& options = {});

// FIELD=VALUE arguments of `set`. The work mode is refused: nothing sets it.
std::optional<PartialConfig> ConfigFromAssignments(const QStringList& assignments, QString* error,
                                                   const ReadOptions& options = {});

struct InventoryDevice {
    QString address;
    uint32_t ip = 0;
    PartialConfig config;  // base, then defaults, then the device's own fields
};

// Two devices given the same IP or MAC are refused, naming both.
std::optional<std::vector<InventoryDevice>> InventoryFromJson(const QByteArray& text,
                                                              const QString& name,
                                                              const PartialConfig& base,
                                                              QString* error,
                                                              const ReadOptions& options = {});
std::optional<std::vector<InventoryDevice>> LoadInventory(const QString& path,
                                                          const PartialConfig& base, QString* error,
                                                          const ReadOptions& options = {});

}  // namespace ctl
