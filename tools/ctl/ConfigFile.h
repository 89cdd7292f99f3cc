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
