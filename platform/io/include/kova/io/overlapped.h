// Overlapped reads and writes on IoHandles, as the system's classes use ReadFile, WriteFile,
// ReadFileEx, WriteFileEx, GetOverlappedResult and CancelIo. Not for sockets' own calls
// (kova/io/socket.h) nor for completion ports (kova/io/completion_port.h).
//
// One I/O service thread per process performs every started operation on non-blocking
// descriptors and completes it the way it was started:
//   - always: the record's status and byte count are stored, then its event (if any) is set;
//   - readFileEx / writeFileEx: the completion routine is queued as an APC to the starting
//     thread, which runs it in its next alertable wait (kova::sync);
//   - handle associated with a completion port (and not started with a routine): a completion
//     packet with the record goes to the port, also when the operation completed at once.
// A started operation progresses whether or not the starting thread waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "kova/error.h"
#include "kova/io/handle.h"
#include "kova/sync/sync.h"

namespace kova::io {

// The OVERLAPPED record. It must stay at its address, alive, from the start of an operation
// until that operation has completed (its status is no longer 997); the caller owns it.
class Overlapped {
  public:
    Overlapped() = default;
    explicit Overlapped(sync::Event completionEvent) : event(std::move(completionEvent)) {}
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // File position of the operation (Offset/OffsetHigh); only files use it.
    std::uint64_t offset = 0;
    // hEvent: reset when an operation starts, set when it completes. May be invalid.
    // readFileEx/writeFileEx leave it alone (it is the caller's to use).
    sync::Event event;

    // Internal: 997 while the operation runs, then 0 or its error code.
    ErrorCode status() const noexcept { return status_.load(std::memory_order_acquire); }
    // InternalHigh: bytes transferred, valid once the status is no longer 997.
    std::uint32_t transferred() const noexcept {
        return transferred_.load(std::memory_order_acquire);
    }
    // HasOverlappedIoCompleted.
    bool completed() const noexcept { return status() != err::kIoPending; }
    // Clears offset, status and count (the usual memset before reuse); keeps the event.
    void clear() noexcept {
        offset = 0;
        status_.store(0, std::memory_order_relaxed);
        transferred_.store(0, std::memory_order_relaxed);
    }

    // Used by the layer (and by completion-port posts) to fill in the record.
    void store(ErrorCode status, std::uint32_t bytes) noexcept {
        transferred_.store(bytes, std::memory_order_relaxed);
        status_.store(status, std::memory_order_release);
    }

  private:
    std::atomic<ErrorCode> status_{0};
    std::atomic<std::uint32_t> transferred_{0};
};

// LPOVERLAPPED_COMPLETION_ROUTINE: error code (0 on success), bytes transferred, the record.
using CompletionRoutine =
    std::function<void(ErrorCode error, std::uint32_t bytes, Overlapped* overlapped)>;

// ReadFile / WriteFile.
// Handle opened with kFileFlagOverlapped: `overlapped` is required (87 otherwise). True when the
// operation completed at once (*bytes set; the event is set and a port still gets its packet);
// false with lastError 997 when it continues in the background; false with another code when it
// failed to start. Handle opened without the flag: blocks until done (serial lines follow their
// COMMTIMEOUTS) and returns true with *bytes, or false with the error; `overlapped` then only
// gives the file offset. `bytes` may be null.
bool readFile(const IoHandle& handle, void* buffer, std::uint32_t length, std::uint32_t* bytes,
              Overlapped* overlapped = nullptr);
bool writeFile(const IoHandle& handle, const void* buffer, std::uint32_t length,
               std::uint32_t* bytes, Overlapped* overlapped = nullptr);

// ReadFileEx / WriteFileEx: the routine runs as an APC of the calling thread once the operation
// has completed (also when that happened at once). True when started; false with the error
// otherwise (the routine is then never called). The handle must be overlapped.
bool readFileEx(const IoHandle& handle, void* buffer, std::uint32_t length, Overlapped* overlapped,
                CompletionRoutine routine);
bool writeFileEx(const IoHandle& handle, const void* buffer, std::uint32_t length,
                 Overlapped* overlapped, CompletionRoutine routine);

// GetOverlappedResult. Completed: true with *bytes on success, false with the operation's error
// (and *bytes what was transferred). Still running: without wait false with 996; with wait it
// waits (on the record's event when it has one, otherwise until the operation ends) and reports
// as above; when the event was set by someone else while the operation still runs, false with
// 996. Socket operations report Winsock codes (10054, ...).
bool getOverlappedResult(const IoHandle& handle, Overlapped* overlapped, std::uint32_t* bytes,
                         bool wait);

// CancelIo: ends every pending operation that the calling thread started on this handle with 995.
bool cancelIo(const IoHandle& handle);
// CancelIoEx: ends the operation of `overlapped` (any thread's), or all of them when null;
// false with 1168 (not found) when there was nothing to cancel.
bool cancelIoEx(const IoHandle& handle, Overlapped* overlapped = nullptr);

// FlushFileBuffers: waits until written data has left (tcdrain on ttys, fsync on files).
bool flushFileBuffers(const IoHandle& handle);

inline constexpr ErrorCode kErrorNotFound = 1168;  // CancelIoEx with nothing to cancel
inline constexpr ErrorCode kErrorHandleEof = 38;   // overlapped read at the end of a file

}  // namespace kova::io
