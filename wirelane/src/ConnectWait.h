// A TCP connect with a bound on the wait: the socket is made non-blocking, and a peer that
// refuses shows at once while a silent one fails after `waitMs`.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "kova/error.h"
#include "kova/io/handle.h"

namespace wirelane {

// 0 connected, 10060 nothing within waitMs, otherwise the Winsock code of the failure.
kova::ErrorCode connectWithin(const kova::io::IoHandle& socket, const sockaddr_in& address,
                              std::uint32_t waitMs);

}  // namespace wirelane
