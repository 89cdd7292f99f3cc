/*
 * Parses IPv4 text with inet_pton, then converts network byte order with ntohl.
 */
#include "support/addresses.h"

#include <arpa/inet.h>

namespace quillet::test {

std::uint32_t HostOrder(const char* dotted) {
    in_addr address{};
    return inet_pton(AF_INET, dotted, &address) == 1 ? ntohl(address.s_addr) : 0;
}

}  // namespace quillet::test
