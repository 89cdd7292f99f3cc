#pragma once

// How quillet, quillet-ctl and quillet-device word their command lines, so that the three read
// alike: option texts start in lower case and end without a period; a command line a program
// cannot take gives "PROGRAM: what is wrong" and a hint to --help on stderr, and exit status 2.

#include <QString>
#include <QStringList>
#include <utility>

class QCommandLineParser;

namespace cmdline {

// The texts of -h, --help and -v, --version.
inline constexpr char kHelpOptionText[] = "show this help and exit";
inline constexpr char kVersionOptionText[] = "show the version and exit";

// "unknown option '--bogus'"; `name` as QCommandLineParser gives it, without its dashes: one
// letter is a short option.
QString UnknownOption(const QString& name);
// "option '--jobs' needs a value"; `option` as it was given.
QString MissingValue(const QString& option);
// "option '--json' takes no value"
QString UnexpectedValue(const QString& option);
// "unexpected argument 'foo'"
QString UnexpectedArgument(const QString& argument);

// Why parser.parse(arguments) failed, in the words above: QCommandLineParser's own text has
// another style, and the language of whichever Qt translation is installed.
QString ParseError(const QCommandLineParser& parser, const QStringList& arguments);

// A usage error as the programs print it: "PROGRAM: TEXT" and "Try 'PROGRAM --help' for more
// information.", each line ending in a newline.
QString UsageErrorText(const QString& program, const QString& text);

// Thrown where a program finds a command line it cannot take; its main path catches it and
// prints UsageErrorText.
class UsageError {
  public:
    explicit UsageError(QString text) : m_text(std::move(text)) {}
    const QString& text() const { return m_text; }

  private:
    QString m_text;
};

// parser.helpText() with its usage line naming `program` rather than the path it was started
// by, as the help of a program started from PATH reads.
QString HelpText(const QCommandLineParser& parser, const QString& program);

}  // namespace cmdline
