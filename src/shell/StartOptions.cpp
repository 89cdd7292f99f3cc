#include "shell/StartOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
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
        if (argument == "--") return false;
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (argument == option) return true;
    }
    return false;
}

QStringList WithoutQtOptions(const QStringList& arguments) {
    QStringList left = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QStringView word(argument);
        if (word.startsWith(u"--"))
            word = word.mid(2);
        else if (word.startsWith(u'-'))
            word = word.mid(1);
        else
            word = QStringView();
        const qsizetype equals = word.indexOf(u'=');
        const QStringView name = equals < 0 ? word : word.left(equals);
        if (!word.isEmpty() && kQtFlags.contains(word)) continue;
        if (!name.isEmpty() && kQtValueOptions.contains(name)) {
            if (equals < 0) ++i;  // the value
            continue;
        }
        left << argument;
    }
    return left;
}

bool CheckCommandLine(QCommandLineParser& parser, const QStringList& arguments) {
    QString error;
    if (!parser.parse(arguments)) {
        error = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.")
                    .arg(parser.positionalArguments().constFirst());
    }
    if (error.isEmpty()) return true;
    std::fprintf(stderr, "quillet: %s\nTry 'quillet --help' for more information.\n",
                 error.toLocal8Bit().constData());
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

namespace {

// Enters `path` if it is a directory of this user's that no one else may write in: anyone who
// can, can put a link in place of users.dat. The directory checked is the one entered.
QString EnterPrivateDirectory(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP) &&
        ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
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
