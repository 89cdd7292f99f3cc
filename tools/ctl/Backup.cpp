/*
 * Keeps the configurations of devices as JSON files in one directory and, if asked, commits the
 * changed ones to a git repository there. Prepare comes first: it checks the directory, the
 * repository and the target files, and gathers the identity options that the commit needs. Add
 * then takes one device's result at a time, writes the file if its text differs, prints a line and
 * records an entry. Finish works from these entries: it commits, prints the summary and returns
 * the exit status. Git runs as a child process, and the caller waits until it ends.
 */
#include "ctl/Backup.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <algorithm>

#include "ctl/Cli.h"
#include "ctl/ConfigFile.h"
#include "ctl/Plan.h"
#include "files/Files.h"
#include "link/Codecs.h"

namespace ctl {

namespace {

// An identity for the commits when git has none configured; the user's configuration is never
// changed.
const char kCommitterName[] = "quillet-ctl";
const char kCommitterEmail[] = "quillet-ctl@localhost";

// exitCode stays -1 both when git could not be started and when it ended abnormally; `started`
// tells the two apart. Callers can thus rely on a code such as 1 being git's own.
struct GitResult {
    bool started = false;
    bool ok = false;  // started and exited with 0
    int exitCode = -1;
    QByteArray out;
    QString error;  // what went wrong, with git's own message, when not ok
};

// Runs git in `dir` with an argument list, never through a shell. The variables that would
// point git at another repository than `dir`'s are left out of its environment.
GitResult Git(const QString& dir, const QStringList& args, const QByteArray& input = {}) {
    GitResult r;
    QProcess git;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
                             "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE"})
        env.remove(QLatin1String(name));
    git.setProcessEnvironment(env);
    // With nothing to feed it, git reads end of file at once instead of waiting for input.
    if (input.isEmpty()) git.setStandardInputFile(QProcess::nullDevice());
    // For messages: the first argument that is neither an option nor an option's value.
    const auto named = std::find_if(args.begin(), args.end(), [](const QString& a) {
        return !a.startsWith(u'-') && !a.contains(u'=');
    });
    // For "-c user.name=x commit -q" this is "commit": the option is skipped for its dash and the
    // value for its equals sign.
    const QString subcommand = named == args.end() ? QString() : *named;
    git.start(QStringLiteral("git"), QStringList{QStringLiteral("-C"), dir} + args);
    // -1 means no time limit, here and in the wait for the end below.
    if (!git.waitForStarted(-1)) {
        r.error = QStringLiteral("git could not be started: %1").arg(git.errorString());
        return r;
    }
    r.started = true;
    if (!input.isEmpty()) git.write(input);
    // A commit that reads its message from standard input reads to end of file; without this close
    // it would wait forever, and so would the call below.
    git.closeWriteChannel();
    git.waitForFinished(-1);
    r.out = git.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(git.readAllStandardError()).trimmed();
    if (git.exitStatus() != QProcess::NormalExit) {
        r.error = QStringLiteral("git %1 ended abnormally: %2").arg(subcommand, err);
        return r;
    }
    r.exitCode = git.exitCode();
    r.ok = r.exitCode == 0;
    if (!r.ok)
        r.error = QStringLiteral("git %1 failed (exit %2)%3")
                      .arg(subcommand)
                      .arg(r.exitCode)
                      .arg(err.isEmpty() ? QString() : QStringLiteral(": ") + err);
    return r;
}

// The fields whose values differ between two configurations (a field in one only included).
QString ChangedFields(const PartialConfig& before, const PartialConfig& after) {
    std::vector<int> fields;
    for (int i = 0; i < kFieldCount; ++i)
        if (before[i] != after[i]) fields.push_back(i);
    return FieldListText(fields);
}

QString Count(int n, const char* one, const char* many) {
    // One gives "1 device"; 0 and 2 give "0 devices" and "2 devices".
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

QByteArray ExportText(const PartialConfig& config) {
    // Add compares this text byte for byte with the file on disk, so a change in its layout makes
    // unchanged devices count as written on the next run.
    return QJsonDocument(ToJson(config)).toJson(QJsonDocument::Indented);
}

// m_absoluteDir is taken from m_options because the parameter has been moved from by then. This
// needs m_options to be declared before m_absoluteDir in the class.
Backup::Backup(BackupOptions options, QTextStream& out, QTextStream& err)
    : m_options(std::move(options)),
      m_absoluteDir(QFileInfo(m_options.dir).absoluteFilePath()),
      m_out(out),
      m_err(err) {}

QString Backup::FilePath(const QString& name) const {
    return QDir(m_options.dir).filePath(name);
}

// Stops at the first obstacle and describes it in *error. Run before the first Add, it reports an
// unusable directory, repository or file before any backup is written.
bool Backup::Prepare(const std::vector<DeviceTask>& tasks, QString* error) {
    const QFileInfo dir(m_absoluteDir);
    // Remembered so that a failed repository check removes only a directory that was made here.
    const bool missing = !dir.exists();
    if (missing) {
        if (!QDir().mkpath(m_absoluteDir)) {
            *error = QStringLiteral("%1: the directory cannot be made").arg(m_options.dir);
            return false;
        }
    } else if (!dir.isDir()) {
        *error = QStringLiteral("%1: not a directory").arg(m_options.dir);
        return false;
    }
    if (m_options.git && !PrepareRepository(error)) {
        if (missing) QDir().rmdir(m_absoluteDir);  // only when nothing was put in it
        return false;
    }
    for (const DeviceTask& task : tasks) {
        // The name comes from the address as a number, so nothing of the input reaches a path.
        const QString name = FormatDottedQuad(task.ip) + QStringLiteral(".json");
        // Add builds the name in the same way, so the file checked here is the one it will write.
        if (QString why; !files::CanReplace(FilePath(name), &why)) {
            *error = QStringLiteral("%1: cannot be written: %2").arg(FilePath(name), why);
            return false;
        }
    }
    return true;
}

// Finds or makes the repository, requires the directory to be its top, and then fills in whatever
// part of the committer's identity is not configured.
bool Backup::PrepareRepository(QString* error) {
    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(m_options.dir, why);
        return false;
    };
    // This also succeeds in a subdirectory of some other repository; the comparison with the top
    // directory below rules that out.
    const GitResult inside =
        Git(m_absoluteDir, {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")});
    if (!inside.started) return fail(inside.error);
    if (!inside.ok) {
        // A repository that git cannot read is reported rather than covered by a new one.
        if (QFileInfo::exists(QDir(m_absoluteDir).filePath(QStringLiteral(".git"))))
            return fail(inside.error);
        const GitResult init = Git(m_absoluteDir, {QStringLiteral("init"), QStringLiteral("-q")});
        if (!init.ok) return fail(init.error);
    }
    // A bare repository passes the first check but has no work tree, so it fails here. Symbolic
    // links may make the two spellings of the directory differ, which is why canonical paths are
    // compared.
    const GitResult top =
        Git(m_absoluteDir, {QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")});
    if (!top.ok) return fail(QStringLiteral("not in a git work tree: ") + top.error);
    QString topDir = QString::fromUtf8(top.out);
    // Only git's own line end is cut; trimming would also remove spaces that belong to the
    // directory's name.
    if (topDir.endsWith(u'\n')) topDir.chop(1);
    // Inside another repository the commits would be that repository's, among its own files.
    if (QFileInfo(topDir).canonicalFilePath() != QFileInfo(m_absoluteDir).canonicalFilePath())
        return fail(QStringLiteral("inside the git repository %1 but not its top directory; give "
                                   "a directory of its own (git init DIR makes one there) or "
                                   "leave out --git")
                        .arg(topDir));
    // Each key is looked up by itself: with a name configured but no email, only the email is
    // supplied, as a -c option on the commit's command line.
    for (const char* key : {"user.name", "user.email"}) {
        const GitResult get = Git(
            m_absoluteDir, {QStringLiteral("config"), QStringLiteral("--get"), QLatin1String(key)});
        if (get.ok) continue;
        if (get.exitCode != 1) return fail(get.error);  // 1: not set
        m_identity << QStringLiteral("-c")
                   << QStringLiteral("%1=%2").arg(
                          QLatin1String(key),
                          QLatin1String(key == QLatin1String("user.name") ? kCommitterName
                                                                          : kCommitterEmail));
    }
    return true;
}

void Backup::Add(const DeviceResult& result) {
    // A copy, because a failed write below turns a device's success into a failure for the output,
    // while the caller's result stays as it was.
    DeviceResult r = result;
    Entry e;
    e.address = r.task.address;
    e.ip = r.task.ip;
    e.name = FormatDottedQuad(r.task.ip) + QStringLiteral(".json");
    const QString path = FilePath(e.name);
    if (r.ok) {
        // A result that is ok must carry `before`, which is read here without a test.
        const QByteArray text = ExportText(*r.before);
        files::ReadOptions reading;
        reading.limit = files::kConfigFileLimit;
        reading.followLinks = false;
        const files::ReadResult old = files::ReadFile(path, reading);
        // Identical text is not written again. If the old file could not be read, for whatever
        // reason, the write is attempted.
        if (old.ok() && old.bytes == text) {
            e.state = State::Unchanged;
        } else if (QString why; files::WriteFile(path, text, &why)) {
            e.state = State::Written;
            if (old.status == files::ReadStatus::Missing) {
                e.change = QStringLiteral("new");
            } else {
                // The old text is parsed only to name the changed fields for the commit message.
                // If it does not parse, `change` stays empty and the message gives the address
                // alone; the new file is already in place.
                ReadOptions plain;
                plain.networkChecks = false;
                QString ignored;
                if (const auto before = ConfigFromJson(old.bytes, path, &ignored, plain))
                    e.change = ChangedFields(*before, *r.before);
            }
        } else {
            // The caller's tally does not learn of this failure, so it is counted here and Finish
            // moves it from ok to failed.
            ++m_writeFailures;
            r.ok = false;
            r.failure = Failure{QStringLiteral("write"), 0, 0,
                                QStringLiteral("%1: cannot be written: %2").arg(path, why)};
        }
    }
    // Looked up after the write attempt. For a failed device, a file found now is an earlier
    // backup.
    const bool kept = QFileInfo::exists(path);
    if (m_options.json) {
        QJsonObject o = DeviceJson(r, QStringLiteral("backup"));
        o.insert(QStringLiteral("backup"), e.state == State::Written ? QStringLiteral("written")
                                           : e.state == State::Unchanged
                                               ? QStringLiteral("unchanged")
                                               : QStringLiteral("failed"));
        o.insert(QStringLiteral("file"), path);
        // True only for a failed device that still has a file; after a success it is false
        // although the file exists.
        o.insert(QStringLiteral("kept"), !r.ok && kept);
        m_out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
    } else if (!r.ok) {
        m_out << r.task.address << ' ' << FailureText(r)
              << (kept ? QStringLiteral("; %1 kept as it was").arg(path)
                       : QStringLiteral("; no backup yet"))
              << '\n';
    } else {
        m_out << QStringLiteral("%1 ok commands=%2 %3\n")
                     .arg(r.task.address)
                     .arg(r.sent.size())
                     .arg(e.state == State::Written ? QStringLiteral("written")
                                                    : QStringLiteral("unchanged"));
    }
    // Flushed for each device, so that a reader of a pipe sees the progress as it happens.
    m_out.flush();
    m_entries.push_back(std::move(e));
}

bool Backup::Commit(QString* error) {
    // Every file that differs from the last commit, not only those written now: a run whose
    // commit failed left its files written, and the next run commits them.
    const GitResult status =
        Git(m_absoluteDir, {QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                            QStringLiteral("-z"), QStringLiteral("--untracked-files=all")});
    // If nothing needs a commit the function returns true and leaves m_commit empty, which Finish
    // reports as "nothing to commit".
    if (!status.ok) {
        *error = status.error;
        return false;
    }
    QSet<QString> pending;
    // With -z each record is two status characters, a space and the unquoted path, ended by a NUL:
    // " M a.json" gives "a.json" from position 3. The empty piece after the last NUL is skipped by
    // the length test.
    const QList<QByteArray> records = status.out.split('\0');
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QByteArray& rec = records[i];
        if (rec.size() < 4) continue;
        // These paths are relative to the repository's top. PrepareRepository made sure that this
        // is the backup directory, so they can be compared with the bare file names.
        pending.insert(QString::fromUtf8(rec.mid(3)));
        // That second path has no status prefix; read as a record, it would lose its first three
        // characters.
        if (rec[0] == 'R' || rec[0] == 'C') ++i;  // the path it was renamed or copied from
    }
    // A file of a device that failed in this run, or that was not part of it, stays uncommitted
    // even if git lists it. The pointers hold because m_entries does not grow during the commit.
    std::vector<const Entry*> changed;
    for (const Entry& e : m_entries)
        if (e.state != State::Failed && pending.contains(e.name)) changed.push_back(&e);
    if (changed.empty()) return true;
    // Sorted by address as a number, so the message does not depend on the order in which the
    // devices finished.
    std::sort(changed.begin(), changed.end(),
              [](const Entry* a, const Entry* b) { return a->ip < b->ip; });

    QStringList paths;
    QString message = QStringLiteral("quillet-ctl backup: %1 changed\n\n")
                          .arg(Count(static_cast<int>(changed.size()), "device", "devices"));
    for (const Entry* e : changed) {
        paths << e->name;
        // `change` is also empty for a file that an earlier run wrote but did not commit, as this
        // run found it unchanged.
        message += e->change.isEmpty() ? e->address + u'\n'
                                       : QStringLiteral("%1: %2\n").arg(e->address, e->change);
    }
    // Makes git take the paths as plain names, not as patterns; the "--" further on ends the
    // options.
    const QStringList literal{QStringLiteral("--literal-pathspecs")};
    // A commit limited to paths rejects files git does not know yet, so new backups have to be
    // added first.
    const GitResult add = Git(
        m_absoluteDir, literal + QStringList{QStringLiteral("add"), QStringLiteral("--")} + paths);
    if (!add.ok) {
        *error = add.error;
        return false;
    }
    // Only these paths: whatever else the index holds stays out of the commit.
    const GitResult commit =
        Git(m_absoluteDir,
            literal + m_identity +
                QStringList{QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-F"),
                            QStringLiteral("-"), QStringLiteral("--")} +
                paths,
            message.toUtf8());
    if (!commit.ok) {
        *error = commit.error;
        return false;
    }
    const GitResult head =
        Git(m_absoluteDir, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    if (!head.ok) {
        *error = head.error;
        return false;
    }
    m_commit = QString::fromLatin1(head.out).trimmed();
    return true;
}

int Backup::Finish(Tally tally) {
    // The tally counted these devices as ok since they had answered. With 5 ok, 1 failed and one
    // failed write, the summary says 4 ok and 2 failed.
    tally.ok -= m_writeFailures;
    tally.failed += m_writeFailures;
    int written = 0;
    int unchanged = 0;
    std::vector<const Entry*> failed;
    for (const Entry& e : m_entries) {
        if (e.state == State::Written) ++written;
        if (e.state == State::Unchanged) ++unchanged;
        if (e.state == State::Failed) failed.push_back(&e);
    }
    std::sort(failed.begin(), failed.end(),
              [](const Entry* a, const Entry* b) { return a->ip < b->ip; });
    QString gitError;
    // Without --git no commit is tried and this is true, so a false value always means that git
    // failed. The commit comes before the summary because the summary gives its id.
    const bool committed = !m_options.git || Commit(&gitError);
    if (!committed) {
        m_err << m_options.dir << ": " << gitError << '\n';
        m_err.flush();
    }

    QStringList failedAddresses;
    for (const Entry* e : failed) failedAddresses << e->address;
    if (m_options.json) {
        QJsonObject o = SummaryJson(tally);
        o.insert(QStringLiteral("written"), written);
        o.insert(QStringLiteral("unchanged"), unchanged);
        o.insert(QStringLiteral("failed_devices"), QJsonArray::fromStringList(failedAddresses));
        // The key is present in every summary: null when no commit was made, otherwise the full
        // id.
        o.insert(QStringLiteral("commit"),
                 m_commit.isEmpty() ? QJsonValue() : QJsonValue(m_commit));
        o.insert(QStringLiteral("git_error"), committed ? QJsonValue() : QJsonValue(gitError));
        m_out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
    } else {
        QString counts = QStringLiteral("%1 ok, %2 failed").arg(tally.ok).arg(tally.failed);
        if (!failedAddresses.isEmpty())
            counts += QStringLiteral(" (%1)").arg(failedAddresses.join(QLatin1String(", ")));
        counts += QStringLiteral(", %1 not started; %2 written, %3 unchanged")
                      .arg(tally.notStarted)
                      .arg(written)
                      .arg(unchanged);
        // Stays empty without --git, so the summary then does not mention commits at all.
        QString git;
        if (m_options.git)
            git = !committed           ? QStringLiteral("; commit failed")
                  : m_commit.isEmpty() ? QStringLiteral("; nothing to commit")
                                       : QStringLiteral("; committed %1").arg(m_commit.left(12));
        // The texts go in with one arg() call, so a percent sign inside one of them is not taken
        // for a placeholder.
        m_out << QStringLiteral("summary: backup %1: %2; %3%4; %5 s\n")
                     .arg(Count(tally.devices, "device", "devices"), counts,
                          Count(tally.commandCount, "command", "commands"), git,
                          QString::number(tally.seconds, 'f', 3));
    }
    m_out.flush();
    // An interrupted run or a failed commit gives the failure status even if every device that was
    // reached is ok.
    return tally.failed > 0 || tally.interrupted || !committed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace ctl
