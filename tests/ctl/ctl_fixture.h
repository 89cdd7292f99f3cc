#pragma once

// Runs quillet-ctl's command line in-process beside emulated devices: both sides share the
// test's thread, and the run spins the event loop until every device is done.

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "emulator/DeviceFleet.h"
#include "emulator/EmulatorOptions.h"
#include "emulator/EmulatorState.h"

// Texts in test failures as text, lists of them element by element.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QJsonValue& value, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace ctl_test {

struct CtlResult {
    int code = -1;
    QString out;
    QString err;

    QStringList lines() const;
    // The stdout lines parsed as JSON objects; a line that is not one fails the test.
    std::vector<QJsonObject> json() const;
    // The device objects by address, and the summary.
    std::map<QString, QJsonObject> devices() const;
    QJsonObject summary() const;
};

// `args` without the program name.
CtlResult RunCtl(const QStringList& args, bool progress = false);
// As on a terminal: stdout and stderr go, in the order written, into `out`, with the progress
// line drawn.
CtlResult RunCtlOnTerminal(const QStringList& args);
// What a terminal shows of `written`: '\r' goes back to the line's start, ESC [ K erases to its
// end, other characters overwrite. The lines, the last one too when it is not empty.
QStringList Screen(const QString& written);

// Emulated devices on loopback addresses, each fleet with one set of options and, when asked,
// state files in the test's own directory. Counts the command frames each address received.
class Devices {
  public:
    Devices();
    ~Devices();

    // Listens on every address; fails the test when one cannot be used.
    DeviceFleet& Add(const QStringList& addresses, EmulatorOptions options = {},
                     bool keepState = true);
    // The command codes received by `address`, in order.
    QList<int> Codes(const QString& address) const;
    int Connections(const QString& address) const;
    // The configuration a device keeps (what its last confirm stored).
    const EmulatorState& Stored(const QString& address) const;
    // Read back from the device's state file.
    EmulatorState StateFile(const QString& address) const;
    QString File(const QString& name) const { return m_dir.filePath(name); }
    void Write(const QString& name, const QByteArray& text) const;

  private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<DeviceFleet>> m_fleets;
    std::map<QString, QList<int>> m_codes;
    std::map<QString, int> m_connections;
};

}  // namespace ctl_test
