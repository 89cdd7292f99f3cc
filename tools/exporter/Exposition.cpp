/*
 * Turns the result of one device probe into Prometheus gauge families, and such families into
 * exposition text. ProbeFamilies builds its list in stages and returns as soon as the data for the
 * next stage is missing: first the up and duration gauges, then the device's addresses and
 * channels, then its drift from the expected configuration. Gauge makes a family without samples,
 * Sample makes the values pushed into it, and Text supplies label values from the reported
 * configuration. TextExposition is a separate last step that escapes the HELP texts before
 * serializing.
 */
#include "exporter/Exposition.h"

#include <prometheus/text_serializer.h>

#include <algorithm>

#include "ctl/Plan.h"

namespace exporter {

using ctl::FieldIndex;
using ctl::FieldKind;
using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

const char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

namespace {

MetricFamily Gauge(const char* name, const char* help) {
    return MetricFamily{name, help, MetricType::Gauge, {}};
}

// Fills the gauge member alone, so the result belongs in a family made by Gauge.
ClientMetric Sample(double value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric m;
    m.label = std::move(labels);
    m.gauge.value = value;
    return m;
}

// A field's value as a label: its text, or empty when the device did not report it.
std::string Text(const ctl::PartialConfig& config, FieldKind kind, int channel = 0) {
    // Fields that belong to the device as a whole are looked up with channel 0, the default;
    // per-channel callers pass 1 and up.
    const int field = FieldIndex(kind, channel);
    const auto& value = config[field];
    return value ? ctl::ValueText(field, *value).toStdString() : std::string();
}

}  // namespace

std::vector<MetricFamily> ProbeFamilies(const ctl::DeviceResult& result, double seconds,
                                        const ctl::PartialConfig* expected) {
    std::vector<MetricFamily> families;
    MetricFamily up = Gauge("quillet_up",
                            "1 when the device answered the configuration and MAC queries, "
                            "else 0.");
    up.metric.push_back(Sample(result.ok ? 1 : 0));
    families.push_back(std::move(up));
    MetricFamily duration =
        Gauge("quillet_probe_duration_seconds", "How long the probe took, connection included.");
    duration.metric.push_back(Sample(seconds));
    families.push_back(std::move(duration));
    // A failed probe still yields the up gauge at 0 and the duration. A result that is ok but
    // holds no configuration yields up at 1 and stops here too.
    if (!result.ok || !result.before) return families;

    const ctl::PartialConfig& device = *result.before;
    MetricFamily info =
        Gauge("quillet_device_info", "The device's addresses as it reports them; always 1.");
    info.metric.push_back(Sample(1, {{"ip", Text(device, FieldKind::Ip)},
                                     {"mask", Text(device, FieldKind::Mask)},
                                     {"gateway", Text(device, FieldKind::Gateway)},
                                     {"mac", Text(device, FieldKind::Mac)}}));
    families.push_back(std::move(info));

    MetricFamily channels =
        Gauge("quillet_channel_info",
              "A channel's settings as the device reports them; always 1. A label the device "
              "did not report (the three-channel block carries no serial settings) is empty.");
    MetricFamily baud = Gauge("quillet_channel_baud", "A channel's baud rate.");
    // Channels count from 1: with blockChannels at 3 the label takes the values 1, 2 and 3, and
    // with 0 the family stays without samples.
    for (int c = 1; c <= result.blockChannels; ++c) {
        const std::string channel = std::to_string(c);
        channels.metric.push_back(
            Sample(1, {{"channel", channel},
                       {"mode", Text(device, FieldKind::WorkMode, c)},
                       {"local_port", Text(device, FieldKind::LocalPort, c)},
                       {"remote_ip", Text(device, FieldKind::RemoteIp, c)},
                       {"remote_port", Text(device, FieldKind::RemotePort, c)},
                       {"baud", Text(device, FieldKind::Baud, c)},
                       {"data_bits", Text(device, FieldKind::DataBits, c)},
                       {"parity", Text(device, FieldKind::Parity, c)},
                       {"stop_bits", Text(device, FieldKind::StopBits, c)}}));
        // An unreported rate gets no sample here, whereas the info family above shows it as an
        // empty label. A 0 would read as a real rate.
        if (const auto& rate = device.at(FieldKind::Baud, c))
            baud.metric.push_back(Sample(static_cast<double>(*rate), {{"channel", channel}}));
    }
    families.push_back(std::move(channels));
    if (!baud.metric.empty()) families.push_back(std::move(baud));

    if (!expected) return families;
    const std::vector<ctl::Difference> differences = ctl::Differences(*expected, device);
    MetricFamily drift = Gauge("quillet_config_drift",
                               "1 when the device's value of a field the inventory names differs "
                               "from the inventory's (or the device does not report it), else 0.");
    for (int i = 0; i < ctl::kFieldCount; ++i) {
        // Fields the inventory leaves unset get no series, so a missing series means "not checked"
        // and a 0 means "checked and equal".
        if (!(*expected)[i]) continue;
        const bool differs = std::any_of(differences.begin(), differences.end(),
                                         [i](const ctl::Difference& d) { return d.field == i; });
        drift.metric.push_back(
            Sample(differs ? 1 : 0, {{"field", ctl::FieldName(i).toStdString()}}));
    }
    MetricFamily count = Gauge("quillet_config_drift_fields",
                               "How many fields the inventory names differ on the device.");
    count.metric.push_back(Sample(static_cast<double>(differences.size())));
    // With an inventory that names no field, the drift family has no samples and is left out, but
    // the count is still sent.
    if (!drift.metric.empty()) families.push_back(std::move(drift));
    families.push_back(std::move(count));
    return families;
}

// Takes the families by value because the HELP texts are rewritten in place. Label values are left
// alone: escaping them here as well would double their backslashes.
std::string TextExposition(std::vector<MetricFamily> families) {
    // prometheus-cpp 1.0 escapes label values but writes HELP texts as they are: a backslash or
    // a line break there would break the exposition.
    for (MetricFamily& f : families) {
        std::string help;
        for (const char c : f.help) {
            if (c == '\\')
                help += "\\\\";
            else if (c == '\n')
                help += "\\n";
            else
                help += c;
        }
        f.help = std::move(help);
    }
    return prometheus::TextSerializer().Serialize(families);
}

}  // namespace exporter
