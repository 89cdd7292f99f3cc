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
    // Otherwise a value was wrong: a flag was given one after '=', or the last argument is an
    // option that needs one. The arguments are walked as the parser walked them; an option
    // that takes values is one with a value recorded, or the last argument.
    const auto takesValue = [&](const QString& name) {
        return parser.optionNames().contains(name) && !parser.values(name).isEmpty();
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) break;
        if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(u'=');
            const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            if (equals >= 0 && parser.optionNames().contains(name) && !takesValue(name))
                return UnexpectedValue(argument.left(equals));
            if (equals < 0 && takesValue(name)) ++i;  // its value
        } else if (argument.startsWith(u'-')) {
            for (qsizetype at = 1; at < argument.size(); ++at) {
                if (!takesValue(argument.mid(at, 1))) continue;
                if (at + 1 == argument.size()) ++i;  // -abo VALUE
                break;
            }
        }
    }
    const QString last = arguments.size() > 1 ? arguments.constLast() : QString();
    if (last.startsWith(QLatin1String("--")) || last.size() < 2) return MissingValue(last);
    // -abo: the value of -o is missing.
    return MissingValue(u'-' + last.back());
}

QString UsageErrorText(const QString& program, const QString& text) {
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, text);
}

QString HelpText(const QCommandLineParser& parser, const QString& program) {
    QString help = parser.helpText();
    // The usage line names the program as it was started.
    const QString started = QCoreApplication::instance() ? QCoreApplication::arguments().value(0)
                                                         : QStringLiteral("<executable_name>");
    const qsizetype at = started.isEmpty() ? -1 : help.indexOf(started);
    if (at >= 0 && at < help.indexOf(u'\n')) help.replace(at, started.size(), program);
    return help;
}

}  // namespace cmdline
