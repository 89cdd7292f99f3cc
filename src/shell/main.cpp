// Quillet: configuration tool for eight-channel serial-to-Ethernet device servers.

#include <QApplication>
#include <QCommandLineParser>

#include "probe/StartupProbe.h"
#include "shell/QuilletApp.h"
#include "shell/StartOptions.h"

int main(int argc, char** argv) {
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    // The application object needs a display unless told otherwise: a command line the tool
    // cannot take, and the help and version texts, need none.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!CheckCommandLine(parser, WithoutQtOptions(arguments))) return 2;
    if (AsksOnlyForText(argc, argv) && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
    // Again, now with exactly Qt's own options taken out.
    if (!CheckCommandLine(parser, qapp.arguments())) return 2;
    parser.process(qapp);
    // When the data directory cannot be used the tool still runs, in the current directory.
    if (ReadStartOptions(parser).dataHome) EnterDataHome();

    CQuilletApp app;
    // The main window runs modally inside InitInstance; when it closes, the program is done.
    app.InitInstance();
    ReportPeakMemory();
    return 0;
}
