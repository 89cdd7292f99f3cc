// Quillet: configuration tool for eight-channel serial-to-Ethernet device servers.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "probe/StartupProbe.h"
#include "shell/QuilletApp.h"
#include "shell/StartOptions.h"

int main(int argc, char** argv) {
    // The application object needs a display unless told otherwise: a command line the tool
    // cannot take, and the help and version texts, need none.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser early;
    DescribeCommandLine(early);
    if (!CheckCommandLine(early, WithoutQtOptions(arguments))) return 2;
    if (AsksOnlyForText(argc, argv) && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
    // Again, now with exactly Qt's own options taken out, and the texts of --help in place.
    WordHelpOptions();
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    if (!CheckCommandLine(parser, qapp.arguments())) return 2;
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(HelpText(parser).toLocal8Bit().constData(), stdout);
        return 0;
    }
    // --help-all and --version.
    parser.process(qapp);
    // When the data directory cannot be used the tool still runs, in the current directory.
    if (ReadStartOptions(parser).dataHome) EnterDataHome();

    CQuilletApp app;
    // The main window runs modally inside InitInstance; when it closes, the program is done.
    app.InitInstance();
    ReportPeakMemory();
    return 0;
}
