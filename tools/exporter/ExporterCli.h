#pragma once

// quillet-exporter's command line: reads the options and the inventory, then serves HTTP on
// the calling thread's event loop until the process is stopped.

#include <QStringList>
#include <QTextStream>

namespace exporter {

// The default listen address: 9630 was in no one's entry of Prometheus' list of default
// exporter ports when it was chosen.
constexpr quint16 kDefaultPort = 9630;

// `arguments` starts with the program name. 0 after --help or --version, 1 when the address
// cannot be listened on or the inventory cannot be read, 2 for bad usage; otherwise it serves
// and does not return.
int RunExporter(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace exporter
