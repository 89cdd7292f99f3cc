/*
 * Turns the command line into a choice of working directory. The options are registered on the
 * parser, which must have parsed the arguments before the flag is read back; both steps share one
 * name constant. Entering the data home then moves the whole process, so relative file names
 * opened later resolve there. The scan of the raw arguments uses no parser and can run before an
 * application object exists.
 */
#include "shell/StartOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace {
const QString kDataHome = QStringLiteral("data-home");
}  // namespace

void DescribeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Configures an eight-channel serial-to-Ethernet device server over TCP port 65530.\n"
        "The last confirmed configuration is kept in users.dat in the working directory."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        kDataHome,
        QStringLiteral("Work in $XDG_DATA_HOME/quillet (default ~/.local/share/quillet), created "
                       "when missing, instead of the current directory. The desktop entry "
                       "starts the tool this way.")));
}

bool AsksOnlyForText(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // What follows "--" is positional, so in "-- --help" the last word is no request for help.
        if (argument == "--") return false;
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (argument == option) return true;
    }
    return false;
}

StartOptions ReadStartOptions(const QCommandLineParser& parser) {
    StartOptions options;
    options.dataHome = parser.isSet(kDataHome);
    return options;
}

QString DataHomeDir() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/quillet"));
}

bool EnterDataHome() {
    const QString path = DataHomeDir();
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // An existing directory is tested first because mkdir fails on one; it keeps its permissions.
    // Only the last level gets the owner-only mode, while missing parents are made by mkpath with
    // default permissions.
    const bool made = QFileInfo(path).isDir() ||
                      (QDir().mkpath(QFileInfo(path).path()) && QDir().mkdir(path, owner));
    if (!made || !QDir::setCurrent(path)) {
        qWarning("quillet: cannot work in %s; staying in %s",
                 qUtf8Printable(QDir::toNativeSeparators(path)),
                 qUtf8Printable(QDir::toNativeSeparators(QDir::currentPath())));
        return false;
    }
    return true;
}
