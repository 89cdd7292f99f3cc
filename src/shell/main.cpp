// Quillet: configuration tool for eight-channel serial-to-Ethernet device servers.

#include <QApplication>

#include "shell/QuilletApp.h"
#include "shell/StartupProbe.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    CQuilletApp app;
    // The main window runs modally inside InitInstance; when it closes, the program is done.
    app.InitInstance();
    ReportPeakMemory();
    return 0;
}
