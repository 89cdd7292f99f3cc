#include "cmdline/UsageText.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace cmdline {

QString UnknownOption(const QString& name) {
    const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
    return QStringLiteral("unknown option '%1%2'").arg(dashes, name);
}

QString MissingValue(const QString& option) {
    return QStringLiteral("option '%1' needs a value").arg(option);
}

QString UnexpectedValue(const QString& option) {
    return QStringLiteral("option '%1' takes no value").arg(option);
}

QString UnexpectedArgument(const QString& argument) {
    return QStringLiteral("unexpected argument '%1'").arg(argument);
}

QString ParseError(const QCommandLineParser& parser, const QStringList& arguments) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) return UnknownOption(unknown.constFirst());
    // Otherwise a value was wrong: a flag was given one after '=' (a known option with an '='
    // and no value recorded), or the last argument is an option that needs one.
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& argument = arguments[i];
        const qsizetype equals = argument.indexOf(u'=');
        if (!argument.startsWith(QLatin1String("--")) || equals < 0) continue;
        const QString name = argument.mid(2, equals - 2);
        if (parser.optionNames().contains(name) && parser.values(name).isEmpty())
            return UnexpectedValue(argument.left(equals));
    }
    const QString last = arguments.size() > 1 ? arguments.constLast() : QString();
    if (last.startsWith(QLatin1String("--")) || last.size() < 2)
        return MissingValue(last);
    // -abo: the value of -o is missing.
    return MissingValue(u'-' + last.back());
}

QString UsageErrorText(const QString& program, const QString& text) {
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, text);
}

QString HelpText(const QCommandLineParser& parser, const QString& program) {
    QString help = parser.helpText();
    // The usage line names the program as it was started.
    const QString started = QCoreApplication::instance()
                                ? QCoreApplication::arguments().value(0)
                                : QStringLiteral("<executable_name>");
    const qsizetype at = started.isEmpty() ? -1 : help.indexOf(started);
    if (at >= 0 && at < help.indexOf(u'\n')) help.replace(at, started.size(), program);
    return help;
}

}  // namespace cmdline
