// One started read, write, accept, connect or line-event wait, from its start until it is
// completed and delivered. Internal to the I/O layer; IoObject owns and drives these.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kova/error.h"
#include "kova/io/comm_rules.h"
#include "kova/io/overlapped.h"
#include "kova/sync/sync.h"

namespace kova::io::detail {

class IoObject;

struct Operation {
    enum class Kind { Read, Write, CommWait, Recv, Send, Accept, Connect, RecvFrom, SendTo };

    Kind kind = Kind::Read;
    Overlapped* overlapped = nullptr;  // the caller's record, or a blocking call's own
    CompletionRoutine routine;         // set: deliver as an APC to `starter`
    sync::ThreadId starter = 0;
    bool internal = false;  // a blocking call's operation: never posted to a port
    int helperFd = -1;      // eventfd of a thread waiting for this operation, told on completion
    bool watchedByWaiter = false;  // a thread waiting for its event watches the descriptor
    // Started overlapped on a line or socket without a completion port, and pending: its starter
    // usually waits for it next and then moves it on itself; or a receive for a port on a socket
    // whose receives a caller completes itself (IoObject::callerReceives). The service does not
    // watch the descriptor for it until kStarterGrace after it started, counted in the service's
    // looks from `startedLook` (IoService::leaveToStarter, IoService::look), nor moves a port's
    // receive on meanwhile.
    bool leftToStarter = false;
    std::uint64_t startedLook = 0;

    // Transfer state. `buffers` point into the caller's memory.
    std::vector<iovec> buffers;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint64_t fileOffset = 0;
    bool useOffset = false;

    // Serial lines: the read's COMMTIMEOUTS progress, the write's deadline, the event out-value.
    ReadPlan readPlan;  // chosen at the start from the line's COMMTIMEOUTS
    std::optional<std::uint32_t> writeTimeoutMs;
    std::optional<ReadProgress> readProgress;
    std::optional<Clock::time_point> writeDeadline;
    bool active = false;  // timers started (the operation is at the head of its queue)
    std::uint32_t* eventMaskOut = nullptr;

    // Sockets.
    int flags = 0;
    std::uint32_t* flagsOut = nullptr;
    sockaddr_storage address{};  // sendto destination
    socklen_t addressLength = 0;
    sockaddr* fromOut = nullptr;  // recvfrom source
    socklen_t* fromLengthOut = nullptr;
    std::shared_ptr<IoObject> acceptTarget;  // AcceptEx: the socket that takes the connection
    int* acceptedFdOut = nullptr;            // accept without a target: the new descriptor
    std::uint8_t* acceptAddresses = nullptr;
    std::uint32_t localAddressLength = 0;
    std::uint32_t remoteAddressLength = 0;

    // Somebody other than the service watches the descriptor for this operation.
    bool watched() const { return helperFd >= 0 || watchedByWaiter || leftToStarter; }

    // The part of `buffers` not transferred yet, as at most `capacity` entries; returns the count.
    int remaining(iovec* out, int capacity) const;
};

// What an attempt to move an operation on found.
struct Attempt {
    bool finished = false;
    ErrorCode status = 0;
    static Attempt wait() { return {}; }
    static Attempt finish(ErrorCode code) { return {true, code}; }
};

}  // namespace kova::io::detail
