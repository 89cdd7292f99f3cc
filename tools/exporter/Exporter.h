#pragma once

// The exporter's HTTP server: /probe?target=ADDR probes one device (the configuration and MAC
// queries, nothing else) and answers with what it found; /metrics gives the exporter's own
// figures. Every probe is a DeviceSession on the one event loop, so many run side by side.

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <QAbstractHttpServer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <list>
#include <memory>

#include "ctl/Config.h"
#include "ctl/Session.h"
#include "exporter/Allow.h"

namespace exporter {

struct ExporterOptions {
    int timeoutMs = 5000;  // the whole probe, unless the scrape's own time-out is shorter
    int maxProbes = 256;   // in flight at once; more are answered 503
    std::vector<Block> allow;
    // The inventory's configuration of each device, by IP (host order).
    QHash<uint32_t, ctl::PartialConfig> expected;
};

// Taken off the time-out Prometheus announces, so that the answer arrives before it gives up.
constexpr int kScrapeMarginMs = 500;

// The probe's time: the scrape's announced time-out (X-Prometheus-Scrape-Timeout-Seconds) less
// the margin, or half of it when it is shorter than twice the margin, and never more than
// `timeoutMs`. An absent or unreadable header leaves `timeoutMs`.
int ProbeBudgetMs(const QByteArray& scrapeTimeoutHeader, int timeoutMs);

class Exporter : public QAbstractHttpServer {
    Q_OBJECT

  public:
    explicit Exporter(ExporterOptions options, QObject* parent = nullptr);
    ~Exporter() override;

    int inFlight() const { return static_cast<int>(m_probes.size()); }

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    struct Probe {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> client;
        std::unique_ptr<ctl::DeviceSession> session;
        QDeadlineTimer deadline;
        QElapsedTimer clock;
    };

    void StartProbe(const QHttpServerRequest& request, QTcpSocket* socket);
    void Answer(std::list<Probe>::iterator probe);
    void Tick();
    void Refuse(const QHttpServerRequest& request, QTcpSocket* socket,
                QHttpServerResponder::StatusCode status, const char* result, const QString& why);
    void Count(const char* result);

    ExporterOptions m_options;
    std::list<Probe> m_probes;
    QTimer m_tick;  // every probe's deadline and its session's time-outs

    prometheus::Registry m_registry;
    prometheus::Family<prometheus::Counter>& m_results;
    prometheus::Histogram& m_durations;
    prometheus::Gauge& m_inFlight;
};

}  // namespace exporter
