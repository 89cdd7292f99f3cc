#pragma once

// Reading configurations from configuration files (JSON, or a users.dat record), inventories
// and FIELD=VALUE arguments. Every value is checked here, before any device is contacted; a
// failure is one message naming the file, the line and the field.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "ctl/Config.h"

namespace ctl {

// Where each member of a JSON text starts: paths such as "device.ip" or
// "channels[2].serial.baud" to 1-based line numbers. Only for texts QJsonDocument accepted.
class JsonLines {
  public:
    explicit JsonLines(const QByteArray& text);
    // The line of the path, or of its nearest enclosing member that is known; 1 at worst.
    int LineOf(QString path) const;

  private:
    void Value(const QString& path);
    void SkipBlanks();
    QString ReadKey();
    void Note(const QString& path);

    const QByteArray& m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    QHash<QString, int> m_lines;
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
