#include "support/addresses.h"

#include <QHostAddress>
#include <QString>

namespace quillet::test {

std::uint32_t HostOrder(const char* dotted) {
    return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
}

}  // namespace quillet::test
