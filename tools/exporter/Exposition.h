#pragma once

// What a probe answers, as metric families of the Prometheus text exposition format. Pure:
// the families are made from a session's result, the text by prometheus-cpp's serializer.

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "ctl/Config.h"
#include "ctl/Task.h"

namespace exporter {

// The content type of the text exposition format, version 0.0.4.
extern const char kContentType[];

// quillet_up and quillet_probe_duration_seconds always; for a device that answered, its
// addresses, each channel it reported and, given `expected` (the inventory's configuration of
// the device), which of the fields named there differ.
std::vector<prometheus::MetricFamily> ProbeFamilies(const ctl::DeviceResult& result, double seconds,
                                                    const ctl::PartialConfig* expected);

// Label values and HELP texts escaped as the format wants.
std::string TextExposition(std::vector<prometheus::MetricFamily> families);

}  // namespace exporter
