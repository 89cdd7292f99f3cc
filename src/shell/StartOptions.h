#pragma once

// The program's command line, and the working directory it picks from it.
//
// Started from a shell the tool works in the current directory, where it keeps users.dat. The
// desktop entry starts it with --data-home, since a desktop session starts programs wherever it
// happens to be: the tool then works in the per-user data directory, so users.dat has one home.

#include <QString>
#include <QStringList>

class QCommandLineParser;

struct StartOptions {
    bool dataHome = false;  // --data-home
};

// Describes the tool and adds --help, --help-all, --version and its own options to `parser`.
void DescribeCommandLine(QCommandLineParser& parser);

// Gives the help and version options QCommandLineParser adds the wording of the tool's own, for
// the parsers described from now on. Needs the application object.
void WordHelpOptions();

// True when the arguments ask for the help or version text, which the program prints and exits.
bool AsksOnlyForText(int argc, const char* const* argv);

// `arguments` (the program's name first) without the options Qt's application object takes for
// itself (-platform NAME, -style NAME, -reverse, ...; one dash or two), so that the tool's own
// command line can be checked before that object, and with it a display, exists. Where unsure
// it leaves an argument out: the check after the application object is made has the last word.
// One of Qt's options that needs a value and is the last argument stays, for the check.
QStringList WithoutQtOptions(const QStringList& arguments);

// Parses `arguments` into `parser`. An option the tool does not know, one missing its value or
// an argument it does not take gives one line and a hint to --help on stderr, and false: the
// program then exits with 2.
bool CheckCommandLine(QCommandLineParser& parser, const QStringList& arguments);

// The --help text of a parsed command line, its usage line naming the program "quillet".
QString HelpText(const QCommandLineParser& parser);

// What a parsed command line asks for.
StartOptions ReadStartOptions(const QCommandLineParser& parser);

// $XDG_DATA_HOME/quillet; $HOME/.local/share/quillet when XDG_DATA_HOME is unset, empty or not
// an absolute path.
QString DataHomeDir();

// Makes DataHomeDir() the working directory, creating it (0700, as for any XDG base directory)
// when missing. False, with a warning, when it cannot be made or entered, or when it is a
// symbolic link, belongs to another user or may be written by the group or others; the working
// directory is then unchanged.
bool EnterDataHome();
