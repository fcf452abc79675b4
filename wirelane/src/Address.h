// Address text of a descriptor or a check to an IPv4 address: dotted text as inet_addr reads it,
// otherwise a host name resolved to its first address.
#pragma once

#include <netinet/in.h>

#include <optional>

namespace wirelane {

// nullopt with the platform's last error (a Winsock code) when the name cannot be resolved.
std::optional<in_addr> addressOf(const char* text);

// AF_INET socket address of `text` and `port` (used as 16 bits, network order).
std::optional<sockaddr_in> socketAddressOf(const char* text, int port);

}  // namespace wirelane
