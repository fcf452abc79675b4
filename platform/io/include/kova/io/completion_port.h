// I/O completion ports: associate handles with a key, post packets, dequeue them with a time-out.
// Not a thread pool: the caller runs its own worker threads and loops on get().
//
// A CompletionPort is a counted reference, like the kova::sync handles: copies share one port,
// close() closes it for all of them. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kova/error.h"
#include "kova/io/handle.h"
#include "kova/io/overlapped.h"

namespace kova::io {

namespace detail {
class PortState;  // defined by the implementation
}

inline constexpr ErrorCode kErrorAbandonedWait0 = 735;  // the port was closed during get()

class CompletionPort {
  public:
    CompletionPort() = default;
    // CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, concurrency). The concurrency value
    // is accepted and not enforced.
    static CompletionPort create(std::uint32_t concurrency = 0);

    bool valid() const noexcept { return static_cast<bool>(state_); }
    explicit operator bool() const noexcept { return valid(); }

    // CreateIoCompletionPort(handle, port, key, 0): every later overlapped completion on the
    // handle (except those started with a completion routine) posts a packet with this key.
    // A handle can be associated once (87 the second time); 6 for a closed handle or port.
    bool associate(const IoHandle& handle, std::uintptr_t key) const;

    // PostQueuedCompletionStatus: queues (bytes, key, overlapped) with status 0.
    bool post(std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped) const;

    // GetQueuedCompletionStatus. A successful operation: true with bytes, key and record.
    // A failed operation: false with *overlapped set, bytes and key filled, lastError its code.
    // Nothing within the time-out: false, *overlapped null, lastError 258. Port closed while
    // waiting or before: false, *overlapped null, lastError 735 (6 when invalid).
    bool get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped,
             std::uint32_t timeoutMs) const;

    // CloseHandle: wakes every waiting get(); later completions of associated handles are
    // dropped. Other copies become closed as well.
    void close() const;

    const std::shared_ptr<detail::PortState>& state() const noexcept { return state_; }

  private:
    explicit CompletionPort(std::shared_ptr<detail::PortState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::PortState> state_;
};

// SetFileCompletionNotificationModes with FILE_SKIP_COMPLETION_PORT_ON_SUCCESS: an overlapped
// operation on the handle that succeeds at its start (the call returns true) posts no packet;
// its caller handles the completion in its own thread, without a hop to a worker. Failures and
// operations that run on are reported through the port as before. 87 for other flags, 6 for a
// closed handle.
inline constexpr std::uint8_t kSkipCompletionPortOnSuccess = 0x1;
bool setCompletionNotificationModes(const IoHandle& handle, std::uint8_t flags);

// Completes the socket's oldest pending receive in the calling thread when its bytes are there
// already, as one started now would: true with its record and byte count, no packet posted (the
// caller handles the completion). The socket must be associated with a port in
// kSkipCompletionPortOnSuccess mode (87 otherwise). False when no receive is pending or nothing
// has arrived for it (lastError 997); a receive that ends with an error or the peer's close is
// completed through the port as usual (also false, 997). The port's watcher keeps watching for
// the receive meanwhile: whichever of the two moves it on first completes it, once.
bool completeReceiveNow(const IoHandle& socket, Overlapped** overlapped, std::uint32_t* bytes);

}  // namespace kova::io
