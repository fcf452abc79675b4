// Whether a peer is reachable: check kind 0 (nothing to check), 1 ICMP echo, 2 TCP connect.
// The checks use sockets of their own and touch no shared state.
#pragma once

#include <cstdint>

namespace wirelane {

// How long the TCP check waits for a peer that does not answer (the connect time-out of the
// system this library was designed for; Linux's own is two minutes).
inline constexpr std::uint32_t kTcpCheckWaitMs = 21000;

// 0 reachable (or kind 0); 1 no address, connect failed, unknown name or kind; ICMP codes.
int checkReachability(const char* address, int port, int kind);

// The TCP connect check: 0 or 1.
int iGetStatus(const char* address, int port);

}  // namespace wirelane
