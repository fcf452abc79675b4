// Dotted-address parsing with host-name fallback.
#include "Address.h"

#include <arpa/inet.h>

#include <cstring>

#include "kova/io/socket.h"

namespace wirelane {

std::optional<in_addr> addressOf(const char* text) {
    in_addr address{};
    // inet_aton reads what inet_addr reads ("127.1" included) without its -1 ambiguity.
    if (::inet_aton(text, &address) != 0) return address;
    return kova::io::resolveHost(text);
}

std::optional<sockaddr_in> socketAddressOf(const char* text, int port) {
    const auto host = addressOf(text);
    if (!host) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr = *host;
    return address;
}

}  // namespace wirelane
