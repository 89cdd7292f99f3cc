// quillet, quillet-ctl, quillet-device, quillet-bridge and quillet-exporter side by side: the same
// help and version options, the same usage errors with the same exit status, every help line within
// 80 columns.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/run_program.h"

namespace {

using quillet::test::ProgramRun;
using quillet::test::RunProgram;

struct Program {
    const char* name;
    const char* path;
    QStringList missingValue;  // an option given last, without its value
    const char* missingOption;
    QStringList unexpected;  // an argument too many
};

const Program kPrograms[] = {
    {"quillet", QUILLET_PROGRAM, {"-style"}, "-style", {"foo"}},
    {"quillet-ctl",
     QUILLET_CTL_PROGRAM,
     {"scan", "--jobs"},
     "--jobs",
     {"history", "users.dat", "foo"}},
    {"quillet-device", QUILLET_DEVICE_PROGRAM, {"--chunk"}, "--chunk", {"foo"}},
    {"quillet-bridge",
     QUILLET_BRIDGE_PROGRAM,
     {"127.0.0.1:1", "--rfc2217"},
     "--rfc2217",
     {"127.0.0.1:1", "foo"}},
#ifdef QUILLET_EXPORTER_PROGRAM
    {"quillet-exporter", QUILLET_EXPORTER_PROGRAM, {"--listen"}, "--listen", {"foo"}},
#endif
};

// The descriptions in the help's "Options:" section, each option's lines joined.
QStringList OptionTexts(const QString& help) {
    static const QRegularExpression optionLine(
        QStringLiteral("^  (-[^ ]+(?: [^ ]+)*)(?: {2,}(.*))?$"));
    QStringList texts;
    bool inOptions = false;
    for (const QString& line : help.split(u'\n')) {
        if (line == QLatin1String("Options:")) {
            inOptions = true;
            continue;
        }
        if (!inOptions) continue;
        if (line.isEmpty()) break;
        const QRegularExpressionMatch m = optionLine.match(line);
        if (m.hasMatch())
            texts << m.captured(2);
        else if (!texts.isEmpty())
            texts.last() = (texts.last() + u' ' + line.trimmed()).trimmed();
    }
    return texts;
}

TEST(CommandLines, HelpAndVersionAlike) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const QString name = QLatin1String(p.name);
        const ProgramRun help = RunProgram(p.path, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(RunProgram(p.path, {"-h"}).out, help.out);
        EXPECT_TRUE(help.out.startsWith("Usage: " + name + " [options]")) << help.out.toStdString();
        for (const QString& line : help.out.split(u'\n'))
            EXPECT_LE(line.size(), 80) << line.toStdString();
        EXPECT_TRUE(help.out.contains(
            QRegularExpression(QStringLiteral("\n  -h, --help +show this help and exit\n"))));
        EXPECT_TRUE(help.out.contains(
            QRegularExpression(QStringLiteral("\n  -v, --version +show the version and exit\n"))));
        const QStringList texts = OptionTexts(help.out);
        EXPECT_GE(texts.size(), 3);
        for (const QString& text : texts) {
            ASSERT_FALSE(text.isEmpty());
            EXPECT_TRUE(text.front().isLower()) << text.toStdString();
            EXPECT_FALSE(text.endsWith(u'.')) << text.toStdString();
        }

        for (const char* option : {"-v", "--version"}) {
            const ProgramRun version = RunProgram(p.path, {option});
            EXPECT_EQ(version.exitCode, 0) << option;
            EXPECT_EQ(version.out, name + QStringLiteral(" " QUILLET_VERSION "\n")) << option;
        }
    }
}

TEST(CommandLines, UsageErrorsAlike) {
    for (const Program& p : kPrograms) {
        const QString name = QLatin1String(p.name);
        const struct {
            QStringList arguments;
            QString error;
        } cases[] = {
            {{"--bogus"}, "unknown option '--bogus'"},
            {p.missingValue, QStringLiteral("option '%1' needs a value").arg(p.missingOption)},
            {p.unexpected, "unexpected argument 'foo'"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(name.toStdString() + ' ' + c.arguments.join(' ').toStdString());
            const ProgramRun run = RunProgram(p.path, c.arguments);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.err.toStdString(), (name + ": " + c.error + "\nTry '" + name +
                                              " --help' for more information.\n")
                                                 .toStdString());
            EXPECT_EQ(run.out.toStdString(), "");
        }
    }
}

}  // namespace
