// gethostbyname-style name lookup through getaddrinfo: the first IPv4 address of a name.
#include <netdb.h>

#include <string>

#include "kova/io/socket.h"

namespace kova::io {

std::optional<in_addr> resolveHost(std::string_view name) {
    const std::string host(name);
    addrinfo hints{};
    // Asking only for IPv4 stream results makes the first result's address a sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        // A temporary failure maps to try-again, a permanent one to no-recovery, and all other
        // failures to host-not-found.
        switch (rc) {
            case EAI_AGAIN:
                setLastError(kWsaTryAgain);
                break;
            case EAI_FAIL:
                setLastError(kWsaNoRecovery);
                break;
            default:
                setLastError(kWsaHostNotFound);
                break;
        }
        return std::nullopt;
    }
    // The address is copied out before the result list is freed.
    const in_addr address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    ::freeaddrinfo(result);
    return address;
}

}  // namespace kova::io
