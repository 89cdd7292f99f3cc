// quillet-exporter: device servers watched by Prometheus.

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "exporter/ExporterCli.h"

// The application object comes first because arguments() needs it; RunExporter's result becomes
// the process's exit status.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return exporter::RunExporter(app.arguments(), out, err);
}
