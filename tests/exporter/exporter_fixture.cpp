/*
 * Starts the exporter as a child process, fetches pages from it and picks values out of the
 * metrics text. StartExporter has to succeed first; the GET helpers then use the address the
 * exporter was told to listen on. They end in the three-argument GetAll, which opens its
 * connections side by side and waits for the last answer. Value and PromtoolProblems work on a
 * reply's body alone.
 */
#include "exporter/exporter_fixture.h"

#include <memory>

#include "support/wait.h"

namespace exporter_test {

using quillet::test::WaitFor;

bool StartExporter(QProcess& process, const QStringList& args) {
    process.start(QStringLiteral(QUILLET_EXPORTER_PROGRAM), args);
    if (!process.waitForStarted(5000)) return false;
    return WaitFor(
        [&] {
            // Each call consumes one line, so lines printed before the announcement are skipped.
            return process.canReadLine() &&
                   process.readLine().startsWith("quillet-exporter listening");
        },
        5000);
}

std::vector<HttpReply> GetAll(const QString& address, const QList<QByteArray>& targets,
                              const QList<QPair<QByteArray, QByteArray>>& headers) {
    // The address must be HOST:PORT with a single colon.
    const QStringList parts = address.split(u':');
    std::vector<std::unique_ptr<HttpGet>> gets;
    for (const QByteArray& target : targets)
        gets.push_back(std::make_unique<HttpGet>(QHostAddress(parts[0]), parts[1].toUShort(),
                                                 target, headers));
    const bool done = WaitFor(
        [&] {
            for (const auto& g : gets)
                if (!g->reply().done) return false;
            return true;
        },
        20000);
    // After a timeout the test is marked as failed, but there is still one reply per target, so
    // front() in Get stays valid.
    EXPECT_TRUE(done) << "no answer from " << address.toStdString();
    std::vector<HttpReply> replies;
    for (const auto& g : gets) replies.push_back(g->reply());
    return replies;
}

std::vector<HttpReply> GetAll(const QString& address, const QList<QByteArray>& targets) {
    return GetAll(address, targets, {});
}

HttpReply Get(const QString& address, const QByteArray& target,
              const QList<QPair<QByteArray, QByteArray>>& headers) {
    return GetAll(address, {target}, headers).front();
}

std::optional<double> Value(const QByteArray& body, const QByteArray& series) {
    for (const QByteArray& line : body.split('\n')) {
        // The added space ends the name: "quillet_config_drift" does not match the line of
        // quillet_config_drift_fields.
        if (!line.startsWith(series + ' ')) continue;
        bool ok = false;
        const double v = line.mid(series.size() + 1).toDouble(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

QString PromtoolProblems(const QByteArray& body) {
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(5000)) return QStringLiteral("promtool cannot be started");
    promtool.write(body);
    // promtool reads its input to the end and would keep waiting without this.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(20000)) return QStringLiteral("promtool did not finish");
    const QString output = QString::fromUtf8(promtool.readAll());
    // Output counts as a problem even when the exit code is 0.
    if (promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0 &&
        output.trimmed().isEmpty())
        return {};
    return QStringLiteral("exit %1: %2").arg(promtool.exitCode()).arg(output);
}

}  // namespace exporter_test
