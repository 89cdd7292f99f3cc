/*
 * Turns the raw command line into either a one-line usage error or the tool's options, and moves
 * the process into the per-user data directory when asked. A parser goes through
 * DescribeCommandLine, then CheckCommandLine, and only then ReadStartOptions. The program checks
 * twice: first a list from which WithoutQtOptions has struck Qt's options, then what the
 * application object left over. EnterDataHome needs no parser: it finds or makes the directory and
 * lets EnterPrivateDirectory judge and enter it through a single descriptor.
 */
#include "shell/StartOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmdline/UsageText.h"

namespace {
// Shared by the declaration in DescribeCommandLine and the lookup in ReadStartOptions, which must
// use the same name.
const QString kDataHome = QStringLiteral("data-home");

// Qt's own options, which the application object and the X11 platform take from the command
// line with one dash or two. These take a value, as the next argument or after '='.
const QStringList kQtValueOptions = {
    QStringLiteral("platform"),
    QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),
    QStringLiteral("session"),
    QStringLiteral("style"),
    QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger"),
    QStringLiteral("display"),
    QStringLiteral("name"),
};
// These take none.
const QStringList kQtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                              QStringLiteral("testability")};

// `argument` without its one or two leading dashes; empty when it is no option.
QStringView OptionWord(const QString& argument) {
    if (argument.startsWith(u"--")) return QStringView(argument).mid(2);
    if (argument.startsWith(u'-')) return QStringView(argument).mid(1);
    return QStringView();
}

// The texts QCommandLineParser gives the help and version options it adds, in the words of the
// tool's other options and of the other programs.
class HelpOptionWords final : public QTranslator {
  public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Sources are matched word for word against Qt's English strings; for any other text the
        // null result makes Qt try the next translator and finally show the source itself.
        if (qstrcmp(context, "QCommandLineParser") != 0) return QString();
        if (qstrcmp(source, "Displays help on commandline options.") == 0)
            return QLatin1String(cmdline::kHelpOptionText);
        if (qstrcmp(source, "Displays help including Qt specific options.") == 0)
            return QStringLiteral("show this help and Qt's own options, and exit");
        if (qstrcmp(source, "Displays version information.") == 0)
            return QLatin1String(cmdline::kVersionOptionText);
        return QString();
    }
    // QTranslator reports itself empty while no translation file is loaded; this one carries its
    // words in code.
    bool isEmpty() const override { return false; }
};
}  // namespace

void WordHelpOptions() {
    // Static because installTranslator takes no ownership, and the object must outlive its
    // installation.
    static HelpOptionWords words;
    QCoreApplication::installTranslator(&words);
}

void DescribeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Configures an eight-channel serial-to-Ethernet device server (TCP port 65530).\n"
        "The last confirmed configuration is kept in users.dat in the working directory."));
    // The help and version descriptions are looked up during these two calls, so a translator
    // installed later would not change them.
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        kDataHome,
        QStringLiteral("work in $XDG_DATA_HOME/quillet (default ~/.local/share/quillet), made "
                       "when missing, instead of the current directory; the desktop entry "
                       "starts the tool this way")));
}

bool AsksOnlyForText(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // Whatever follows "--" is positional, so a "--help" there asks for nothing.
        if (argument == "--") return false;
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (argument == option) return true;
    }
    return false;
}

// With "quillet -platform xcb --data-home", "-platform" is dropped, the extra step skips "xcb",
// and "quillet --data-home" is left. "-style=fusion" carries its value along, so only that one
// argument goes. A lone "-" or "--" has an empty word and stays.
QStringList WithoutQtOptions(const QStringList& arguments) {
    QStringList left = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QStringView word = OptionWord(argument);
        const qsizetype equals = word.indexOf(u'=');
        const QStringView name = equals < 0 ? word : word.left(equals);
        if (!word.isEmpty() && kQtFlags.contains(word)) continue;
        if (!name.isEmpty() && kQtValueOptions.contains(name)) {
            // The last argument, with no value, stays: CheckCommandLine reports it.
            if (equals < 0 && i + 1 == arguments.size()) left << argument;
            if (equals < 0) ++i;  // the value
            continue;
        }
        left << argument;
    }
    return left;
}

bool CheckCommandLine(QCommandLineParser& parser, const QStringList& arguments) {
    QString error;
    // Looked at before parsing, because the parser does not know Qt's options and would call a
    // trailing "-platform" unknown instead of lacking its value. The program's name in first place
    // is never taken for an option.
    const QString last = arguments.size() > 1 ? arguments.constLast() : QString();
    if (kQtValueOptions.contains(OptionWord(last))) {
        error = cmdline::MissingValue(last);
    } else if (!parser.parse(arguments)) {
        error = cmdline::ParseError(parser, arguments);
    } else if (!parser.positionalArguments().isEmpty()) {
        error = cmdline::UnexpectedArgument(parser.positionalArguments().constFirst());
    }
    if (error.isEmpty()) return true;
    std::fputs(cmdline::UsageErrorText(QStringLiteral("quillet"), error).toLocal8Bit().constData(),
               stderr);
    return false;
}

QString HelpText(const QCommandLineParser& parser) {
    return cmdline::HelpText(parser, QStringLiteral("quillet"));
}

StartOptions ReadStartOptions(const QCommandLineParser& parser) {
    StartOptions options;
    options.dataHome = parser.isSet(kDataHome);
    return options;
}

QString DataHomeDir() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value such as "data" counts as unset, while "/srv/data/" gives
    // "/srv/data/quillet", the doubled slash removed by cleanPath.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/quillet"));
}

namespace {

// Enters `path` if it is a directory of this user's that no one else may write in: anyone who
// can, can put a link in place of users.dat. The directory checked is the one entered.
QString EnterPrivateDirectory(const QString& path) {
    // Checks and fchdir all use this descriptor, so renaming or replacing the path in between
    // cannot swap the directory. O_NOFOLLOW refuses a link only as the last component; links
    // earlier in the path are followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // A link may fail with either error, and ENOTDIR also stands for a plain file; lstat tells
    // them apart, only to word the message.
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP) &&
        ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    // Stays empty on success. fchdir comes last, so a failed check leaves the working directory as
    // it was.
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = QStringLiteral("others may write in it");
    else if (::fchdir(fd) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return why;
}

}  // namespace

bool EnterDataHome() {
    const QString path = DataHomeDir();
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFileInfo info(path);
    // An existing link, even a dangling one, counts as made, so that EnterPrivateDirectory can
    // name it as the reason. Missing parents get default permissions; only the last directory is
    // created with owner-only access.
    const bool made = info.isDir() || info.isSymLink() ||
                      (QDir().mkpath(info.path()) && QDir().mkdir(path, owner));
    const QString why = made ? EnterPrivateDirectory(path) : QStringLiteral("it cannot be made");
    if (!why.isEmpty()) {
        qWarning("quillet: cannot work in %s (%s); staying in %s",
                 qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(why),
                 qUtf8Printable(QDir::toNativeSeparators(QDir::currentPath())));
        return false;
    }
    return true;
}
