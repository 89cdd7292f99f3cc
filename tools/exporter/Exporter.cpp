/*
 * Answers HTTP requests for device probes and for the exporter's own metrics without blocking the
 * event loop. StartProbe turns an accepted request into an entry of m_probes and starts its
 * session. Each entry ends in Answer, reached from the session's finished signal or from Tick once
 * the deadline has passed; Answer records the outcome, replies if the client is still connected,
 * and removes the entry. The list's size is both the load limit's measure and the value of the
 * in-flight gauge.
 */
#include "exporter/Exporter.h"

#include <prometheus/text_serializer.h>

#include <QHttpServerRequest>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

#include "exporter/Exposition.h"

namespace exporter {

namespace {

using Status = QHttpServerResponder::StatusCode;

constexpr int kTickMs = 20;  // a probe ends at most this late

const char* const kResults[] = {"success", "failure", "bad_target", "forbidden", "overloaded"};

const char kIndex[] =
    "quillet-exporter\n"
    "\n"
    "/probe?target=ADDR  probe the device at ADDR (configuration and MAC queries only)\n"
    "/metrics            the exporter's own metrics\n";

QByteArray ContentType() {
    return QByteArray(kContentType);
}

}  // namespace

int ProbeBudgetMs(const QByteArray& scrapeTimeoutHeader, int timeoutMs) {
    bool ok = false;
    const double seconds = scrapeTimeoutHeader.trimmed().toDouble(&ok);
    // Written as !(seconds > 0) so that NaN falls back to `timeoutMs` too, as do zero, negative
    // and infinite values.
    if (!ok || !(seconds > 0) || !std::isfinite(seconds)) return timeoutMs;
    const double ms = seconds * 1000;
    // With `timeoutMs` 5000, an announced 3 s gives 2500 ms, 0.8 s gives 400 ms, and 10 s gives
    // 9500 ms, which the next line cuts to 5000.
    const double budget = ms > 2 * kScrapeMarginMs ? ms - kScrapeMarginMs : ms / 2;
    // The minimum is taken as a double, before the cast, because a huge header value would not fit
    // an int. The lower bound turns a budget that truncates to 0 into 1 ms; the clamp needs
    // `timeoutMs` to be at least 1.
    return std::clamp(static_cast<int>(std::min<double>(budget, timeoutMs)), 1, timeoutMs);
}

// The metric members refer to objects owned by m_registry, which is declared ahead of them and so
// is built first and destroyed last.
Exporter::Exporter(ExporterOptions options, QObject* parent)
    : QAbstractHttpServer(parent),
      m_options(std::move(options)),
      m_results(prometheus::BuildCounter()
                    .Name("quillet_exporter_probes_total")
                    .Help("Probe requests by result: success, failure (the device did not answer "
                          "in time or answered wrongly), bad_target (400), forbidden (403), "
                          "overloaded (503).")
                    .Register(m_registry)),
      m_durations(prometheus::BuildHistogram()
                      .Name("quillet_exporter_probe_duration_seconds")
                      .Help("How long the probes that reached a device took.")
                      .Register(m_registry)
                      .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.0025, 0.005, 0.01,
                                                                       0.025, 0.05, 0.1, 0.25, 0.5,
                                                                       1, 2.5, 5, 10})),
      m_inFlight(prometheus::BuildGauge()
                     .Name("quillet_exporter_probes_in_flight")
                     .Help("Probes waiting for their device now.")
                     .Register(m_registry)
                     .Add({})) {
    // Creates each result's series at 0, so that a rate or an alert has a starting point before
    // the first such probe.
    for (const char* result : kResults) m_results.Add({{"result", result}});
    prometheus::BuildGauge()
        .Name("quillet_exporter_build_info")
        .Help("The exporter's version; always 1.")
        .Register(m_registry)
        .Add({{"version", QUILLET_VERSION}})
        .Set(1);
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &Exporter::Tick);
}

Exporter::~Exporter() = default;

// Returning false makes the server call missingHandler. The path is tested before the method, so a
// POST to an unknown path gets 404 and a POST to /probe gets 405.
bool Exporter::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    if (path != QLatin1String("/probe") && path != QLatin1String("/metrics") &&
        path != QLatin1String("/"))
        return false;
    if (request.method() != QHttpServerRequest::Method::Get) {
        makeResponder(request, socket)
            .write(QByteArray("only GET\n"),
                   {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", "GET"}},
                   Status::MethodNotAllowed);
        return true;
    }
    if (path == QLatin1String("/probe")) {
        StartProbe(request, socket);
    } else if (path == QLatin1String("/metrics")) {
        const std::string text = TextExposition(m_registry.Collect());
        makeResponder(request, socket)
            .write(QByteArray::fromStdString(text), {{"Content-Type", ContentType()}});
    } else {
        makeResponder(request, socket)
            .write(QByteArray(kIndex), {{"Content-Type", "text/plain; charset=utf-8"}});
    }
    return true;
}

void Exporter::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket)
        .write(QByteArray("not found; try /probe?target=ADDR or /metrics\n"),
               {{"Content-Type", "text/plain; charset=utf-8"}}, Status::NotFound);
}

void Exporter::Count(const char* result) {
    // Add with labels already in the family returns the existing counter, so this never starts a
    // second series for a result the constructor made.
    m_results.Add({{"result", result}}).Increment();
}

// Refused requests are counted by result but never reach the duration histogram, which Answer
// alone feeds.
void Exporter::Refuse(const QHttpServerRequest& request, QTcpSocket* socket, Status status,
                      const char* result, const QString& why) {
    Count(result);
    makeResponder(request, socket)
        .write((why + u'\n').toUtf8(), {{"Content-Type", "text/plain; charset=utf-8"}}, status);
}

// Refuses in a fixed order: an unreadable target, then one outside the allow list, then too much
// load. A forbidden target is therefore answered 403 even when the exporter is full, and no
// session exists until all three checks have passed.
void Exporter::StartProbe(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QUrlQuery query = request.query();
    const QString target = query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded);
    const auto ip = ctl::ParseIpv4(target);
    if (!ip) {
        Refuse(request, socket, Status::BadRequest, "bad_target",
               target.isEmpty()
                   ? QStringLiteral("target=ADDR is needed")
                   : QStringLiteral("target '%1' is not a dotted IPv4 address").arg(target));
        return;
    }
    if (!Allowed(m_options.allow, *ip)) {
        Refuse(request, socket, Status::Forbidden, "forbidden",
               QStringLiteral("target %1 is outside what --allow permits").arg(target));
        return;
    }
    if (inFlight() >= m_options.maxProbes) {
        Refuse(request, socket, Status::ServiceUnavailable, "overloaded",
               QStringLiteral("%1 probes in flight already (--max-probes)").arg(inFlight()));
        return;
    }
    const int budget =
        ProbeBudgetMs(request.value("X-Prometheus-Scrape-Timeout-Seconds"), m_options.timeoutMs);
    ctl::DeviceTask task;
    task.address = target;
    task.ip = *ip;
    task.job = ctl::Job::Show;
    // The probe's one deadline below ends it; the session's own never comes first.
    const ctl::Timeouts timeouts{budget + kTickMs, budget + kTickMs};
    // The reply is written long after handleRequest has returned, so the responder is kept in the
    // entry. The client is held by a QPointer, which turns null if the server deletes the socket
    // meanwhile.
    m_probes.push_back(Probe{std::make_unique<QHttpServerResponder>(makeResponder(request, socket)),
                             socket,
                             std::make_unique<ctl::DeviceSession>(task, timeouts),
                             QDeadlineTimer(budget),
                             {}});
    // A std::list iterator stays valid while other probes come and go, so the lambda below may
    // keep it until Answer erases this entry.
    const auto probe = std::prev(m_probes.end());
    probe->clock.start();
    connect(probe->session.get(), &ctl::DeviceSession::finished, this,
            [this, probe] { Answer(probe); });
    m_inFlight.Set(inFlight());
    if (!m_tick.isActive()) m_tick.start();
    // Start comes last: should the session finish within it, Answer has already erased the entry
    // and `probe` must not be used again. The signal is connected and the gauge set before it for
    // the same reason.
    probe->session->Start();
}

void Exporter::Tick() {
    for (auto it = m_probes.begin(); it != m_probes.end();) {
        // The iterator moves on before the entry is handled, because Answer erases it, whether
        // called here or through a signal raised by CheckTimeout.
        const auto probe = it++;
        if (probe->deadline.hasExpired())
            Answer(probe);
        else
            probe->session->CheckTimeout();
    }
    // StartProbe starts the timer again with the next probe.
    if (m_probes.empty()) m_tick.stop();
}

void Exporter::Answer(std::list<Probe>::iterator probe) {
    // Taken first, so that building the reply is not counted. Probes cut off at their deadline are
    // observed too, and show up near their budget.
    const double seconds = probe->clock.nsecsElapsed() / 1e9;
    const ctl::DeviceResult& result = probe->session->result();
    const bool up = probe->session->done() && result.ok;
    Count(up ? "success" : "failure");
    m_durations.Observe(seconds);
    // A session that has not finished is cut off: its result is not the device's answer.
    ctl::DeviceResult cut;
    const ctl::DeviceResult& answered = probe->session->done() ? result : cut;
    // The address comes from the session's own result even for a probe cut off, since `cut` was
    // never given a task.
    const auto expected = m_options.expected.constFind(result.task.ip);
    const std::string text = TextExposition(ProbeFamilies(
        answered, seconds, expected == m_options.expected.cend() ? nullptr : &*expected));
    // Prometheus may have given up and closed the connection; the server deletes the socket.
    if (probe->client && probe->client->state() == QAbstractSocket::ConnectedState)
        probe->responder->write(QByteArray::fromStdString(text), {{"Content-Type", ContentType()}});
    // Answer may run inside the session's own signal: it is deleted once that has returned.
    probe->session->disconnect(this);
    // The signal is disconnected first, so the session cannot call Answer again with an iterator
    // about to be erased. release() keeps the erase below from deleting the session at once.
    probe->session.release()->deleteLater();
    m_probes.erase(probe);
    // Set after the erase, so that this probe is no longer counted.
    m_inFlight.Set(inFlight());
}

}  // namespace exporter
