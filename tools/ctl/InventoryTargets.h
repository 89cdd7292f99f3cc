#pragma once

// An inventory's devices as a Prometheus file-based service discovery file, for
// quillet-exporter's /probe (see MONITORING.md).

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "ctl/ConfigFile.h"

namespace ctl {

// One target group holding every device's address in the inventory's order; an address listed
// twice is refused (`error` names it), as apply refuses it.
std::optional<QByteArray> FileSdTargets(const std::vector<InventoryDevice>& devices,
                                        const QString& file, QString* error);

}  // namespace ctl
