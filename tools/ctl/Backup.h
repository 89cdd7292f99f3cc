#pragma once

// quillet-ctl backup: each device's configuration kept as DIR/ADDR.json, replaced only when the
// export differs from it, and with --git one commit per run naming the devices that changed.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

#include "ctl/Config.h"
#include "ctl/Output.h"
#include "ctl/Task.h"

namespace ctl {

// A configuration as export writes it. The same configuration always gives the same bytes:
// members in a fixed (sorted) order, channels in order, four-space indents, '\n' line ends.
QByteArray ExportText(const PartialConfig& config);

struct BackupOptions {
    QString dir;
    bool git = false;
    bool json = false;
};

class Backup {
  public:
    Backup(BackupOptions options, QTextStream& out, QTextStream& err);

    // Makes DIR when it is missing and, with --git, the repository when DIR has none, and checks
    // that each device's file may be replaced. False, with the reason, when the run cannot be
    // made; nothing has been sent then.
    bool Prepare(const std::vector<DeviceTask>& tasks, QString* error);
    // One device's result: its file replaced when the export differs from it, its line printed.
    void Add(const DeviceResult& result);
    // With --git, commits the files that changed; prints the summary. The exit code.
    int Finish(Tally tally);

  private:
    enum class State { Written, Unchanged, Failed };
    struct Entry {
        QString address;
        uint32_t ip = 0;
        QString name;  // "ADDR.json", in DIR
        State state = State::Failed;
        QString change;  // for the commit message: "new", or the fields that differ
    };

    QString FilePath(const QString& name) const;
    bool PrepareRepository(QString* error);
    // False, with the reason, when git failed.
    bool Commit(QString* error);

    BackupOptions m_options;
    QString m_absoluteDir;
    QTextStream& m_out;
    QTextStream& m_err;
    QStringList m_identity;  // "-c user.name=..." where git has no identity configured
    std::vector<Entry> m_entries;
    int m_writeFailures = 0;  // devices that answered and whose file could not be written
    QString m_commit;         // the commit made, if any
};

}  // namespace ctl
