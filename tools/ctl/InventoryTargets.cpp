/*
 * Turns an inventory into the indented JSON of a single Prometheus target group, stopping with a
 * message at the first repeated address.
 */
#include "ctl/InventoryTargets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace ctl {

std::optional<QByteArray> FileSdTargets(const std::vector<InventoryDevice>& devices,
                                        const QString& file, QString* error) {
    QJsonArray targets;
    QSet<uint32_t> seen;
    for (const InventoryDevice& d : devices) {
        // Repeats are found by the numeric ip, not by the text that the message shows.
        if (seen.contains(d.ip)) {
            *error = QStringLiteral("%1: the address %2 is listed twice").arg(file, d.address);
            return std::nullopt;
        }
        seen.insert(d.ip);
        targets.append(d.address);
    }
    const QJsonObject group{{QStringLiteral("targets"), targets}};
    return QJsonDocument(QJsonArray{group}).toJson(QJsonDocument::Indented);
}

}  // namespace ctl
