// Quillet: configuration tool for eight-channel serial-to-Ethernet device servers.

#include <QApplication>
#include <QCommandLineParser>

#include "shell/QuilletApp.h"
#include "shell/StartOptions.h"
#include "shell/StartupProbe.h"

int main(int argc, char** argv) {
    // The parser needs the application object, which needs a display unless told otherwise;
    // the help and version texts need none.
    if (AsksOnlyForText(argc, argv) && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    parser.process(qapp);
    // When the data directory cannot be used the tool still runs, in the current directory.
    if (ReadStartOptions(parser).dataHome) EnterDataHome();

    CQuilletApp app;
    // The main window runs modally inside InitInstance; when it closes, the program is done.
    app.InitInstance();
    ReportPeakMemory();
    return 0;
}
