#include <gtest/gtest.h>

#include <QCommandLineParser>

#include "cmdline/UsageText.h"

namespace {

TEST(UsageText, ParseErrorsInTheProgramsOwnWords) {
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        // The first of several unknown options, compacted short ones one by one.
        {{"--json", "-qz", "--bogus"}, "unknown option '-q'"},
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"--json", "-o"}, "option '-o' needs a value"},
        {{"-jo"}, "option '-o' needs a value"},
        {{"--json=yes"}, "option '--json' takes no value"},
        {{"--jobs", "4", "--json=", "--dir"}, "option '--json' takes no value"},
        // '--json=1' is the value of --dir; the value of the last --jobs is missing.
        {{"--json", "--dir", "--json=1", "--jobs"}, "option '--jobs' needs a value"},
    };
    for (const auto& c : cases) {
        QCommandLineParser parser;
        parser.addOptions({QCommandLineOption({"j", "json"}, "json"),
                           QCommandLineOption("jobs", "jobs", "N"),
                           QCommandLineOption({"o", "output"}, "output", "FILE"),
                           QCommandLineOption("dir", "dir", "DIR")});
        const QStringList arguments = QStringList{"program"} + c.arguments;
        ASSERT_FALSE(parser.parse(arguments)) << arguments.join(' ').toStdString();
        EXPECT_EQ(cmdline::ParseError(parser, arguments).toStdString(), c.error)
            << arguments.join(' ').toStdString();
    }
}

TEST(UsageText, AUsageErrorIsTwoLines) {
    EXPECT_EQ(cmdline::UsageErrorText("prog", cmdline::UnexpectedArgument("foo")).toStdString(),
              "prog: unexpected argument 'foo'\n"
              "Try 'prog --help' for more information.\n");
}

TEST(UsageText, TheUsageLineNamesTheProgram) {
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption("json", "print results as JSON"));
    parser.addPositionalArgument("command", "what to do");
    const QString help = cmdline::HelpText(parser, "prog");
    EXPECT_TRUE(help.startsWith("Usage: prog [options] command\n")) << help.toStdString();
}

}  // namespace
