#pragma once

// quillet-exporter as a process beside quillet-device processes, asked over HTTP while the
// test's event loop turns. QUILLET_EXPORTER_PROGRAM, QUILLET_DEVICE_PROGRAM and
// QUILLET_CTL_PROGRAM name the programs.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "exporter/http_client.h"

namespace exporter_test {

// Starts the exporter and waits for its "listening" line.
bool StartExporter(QProcess& process, const QStringList& args);

// One GET, waited for (at most 20 s).
HttpReply Get(const QString& address, const QByteArray& target,
              const QList<QPair<QByteArray, QByteArray>>& headers = {});
// All at once, each on its own connection; the replies in the order of `targets`.
std::vector<HttpReply> GetAll(const QString& address, const QList<QByteArray>& targets);

// The value of the series written exactly as `series` (name and labels), if the body has it.
std::optional<double> Value(const QByteArray& body, const QByteArray& series);

// Runs `promtool check metrics` on `body`; its output when it finds a problem, else empty.
QString PromtoolProblems(const QByteArray& body);

}  // namespace exporter_test
