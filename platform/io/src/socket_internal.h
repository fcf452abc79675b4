// Socket helpers shared by the socket calls and the socket attempts. Internal to the I/O layer;
// every function expects the object's lock to be held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "IoObject.h"

namespace kova::io::detail {

// The Winsock code for a failed socket call's errno; resets and aborts become the socket's
// lasting answer (a later recv of 0 bytes then reports them instead of a graceful close).
ErrorCode socketFailure(IoObject& object, int errnoValue);

// A connect under way: its outcome once known (and FD_CONNECT recorded), nullopt meanwhile.
std::optional<ErrorCode> resolveConnect(IoObject& object);

// Records `bit` (with `code`) when it is selected and armed, and sets the selection's event.
void recordNetworkEvent(IoObject& object, long bit, ErrorCode code);

// Installs an accepted descriptor into an AcceptEx target socket and writes the local and
// remote addresses into the AcceptEx buffer. Takes the target's lock.
ErrorCode installAccepted(IoObject& listener, Operation& op, int fd);

// RFC 1071 checksum over `bytes` (the checksum field must be zero, or the result is 0 when the
// bytes verify).
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

}  // namespace kova::io::detail
