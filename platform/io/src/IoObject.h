// The shared state of one descriptor behind an IoHandle: its pending operations in start order,
// the serial line's settings, the socket's event selection, the completion-port association.
// Internal to the I/O layer.
//
// Thread use: every member below is guarded by `mu` unless it says otherwise. The I/O service
// thread and the callers' threads both move operations on, always under `mu`; the descriptor is
// only used under `mu`, so closing it can never race with a system call on it.
#pragma once

#include <sys/epoll.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Operation.h"
#include "kova/io/handle.h"
#include "kova/io/serial.h"
#include "kova/sync/sync.h"

namespace kova::io::detail {

class PortState;

enum class ObjectKind { File, Tty, Socket };

struct SerialState {
    CommTimeouts timeouts;
    std::uint32_t eventMask = 0;
    Dcb dcb;  // the last settings applied; members termios cannot hold are reported from here
};

struct SocketState {
    int family = 0;
    int type = 0;
    int protocol = 0;
    bool nonBlocking = false;
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    bool sendShut = false;
    std::optional<Clock::time_point> connectedAt;
    std::optional<ErrorCode> connectOutcome;  // how the last connect ended, once known
    ErrorCode stickyError = 0;           // a reset or abort seen once stays the socket's answer
    std::uint32_t receiveTimeoutMs = 0;  // 0: none
    std::uint32_t sendTimeoutMs = 0;
    // Event selection.
    sync::Event selectEvent;
    long selectedEvents = 0;
    long armedEvents = 0;     // selected events that may be reported again
    long recordedEvents = 0;  // reported and not yet fetched by enumNetworkEvents
    ErrorCode recordedErrors[10] = {};
    // ICMP through a datagram socket, shown to the caller as a raw socket.
    bool icmpDatagram = false;
    std::uint16_t icmpIdentifier = 0;
};

// What a completion hands over once the object's lock is released: the record's event, the
// completion routine for its thread, the packet for a port. Handing them over under the lock
// would wake their waiters only to have them block on that lock.
struct Delivery {
    sync::Event event;
    CompletionRoutine routine;
    sync::ThreadId starter = 0;
    std::shared_ptr<PortState> port;
    std::uintptr_t key = 0;
    Overlapped* record = nullptr;  // passed on, never touched: the caller may have reused it
    ErrorCode status = 0;
    std::uint32_t bytes = 0;

    void handOver();
};

class IoObject : public std::enable_shared_from_this<IoObject> {
  public:
    IoObject(int fd, ObjectKind kind, bool overlapped);
    ~IoObject();
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;

    const ObjectKind kind;
    const bool overlapped;
    const std::uint64_t id;  // the service's key for this object (never reused)

    std::mutex mu;
    std::condition_variable changed;  // notified (under mu) whenever an operation completes

    // Guarded by mu. The lock is taken through ObjectLock, which hands `outbox` over after
    // unlocking.
    int fd = -1;

    std::deque<std::unique_ptr<Operation>> reads;   // reads, receives, accepts, connects
    std::deque<std::unique_ptr<Operation>> writes;  // writes and sends
    std::unique_ptr<Operation> commWait;
    std::shared_ptr<PortState> port;
    std::uintptr_t portKey = 0;
    SerialState serial;
    SocketState socket;
    std::optional<Clock::time_point> timerAt;  // the earliest deadline the service will report
    std::vector<Delivery> outbox;              // completions to hand over after unlocking
    std::uint32_t epollInterest = 0;  // what the service watches the descriptor for; 0: not
    bool lastStartedWrite = false;    // the latest operation started was a write
    bool listedForStarters = false;   // in the service's list of objects with operations left
    // A stream socket's last receive left nothing queued, and the service has reported no
    // readiness since: a receive started now would only find nothing (see answerNotYetThere).
    bool receiveDrained = false;
    // An operation that succeeds at its start is reported to its caller only, not posted to the
    // port (setCompletionNotificationModes).
    bool skipPortOnSuccess = false;
    // A thread completes this socket's receives taken from a port itself (completeReceiveNow)
    // and usually comes back for the next one: a receive started meanwhile, by it or by the
    // port's worker, is left to it (leftToStarter), so that an arrival wakes nobody else. Set by
    // a receive it completed; cleared when it found nothing and waits for the port instead, or
    // did not come back within kStarterGrace.
    bool callerReceives = false;

    // The service is woken only for what somebody waits for: readiness to read while a read, a
    // line-event wait or an event selection needs it, readiness to write while a write or a
    // connect does, and neither for operations a waiting thread watches itself nor for those left
    // to their starters (Operation::leftToStarter). A socket whose receives a caller completes
    // itself (callerReceives), with nothing else to watch for, is not watched at all (0): even an
    // arrival the service is not woken for costs a call into the epoll set while it is in it.
    static constexpr std::uint32_t kBaseInterest = EPOLLRDHUP | EPOLLET;
    std::uint32_t wantedInterest() const;
    void changeInterest(std::uint32_t interest);

    // Starts `op`: moves it on at once when nothing is ahead of it. Returns the attempt: finished
    // successfully (completed and delivered, as Win32 does for an operation that succeeds at
    // once), finished with an error (status stored in the record, nothing delivered: the caller
    // reports the failure), or waiting (queued).
    Attempt start(std::unique_ptr<Operation> op);
    // Completes and delivers one queued operation with `status`, taking it out of its queue.
    void finish(std::deque<std::unique_ptr<Operation>>& queue, std::size_t index, ErrorCode status);
    // Ends every queued operation matching `match` with 995; returns how many.
    template <typename Match>
    std::size_t cancelWhere(Match match);
    // Moves queued operations on as far as they go now.
    void pump();
    // The service's entry points: readiness of the descriptor, and a timer that came due.
    void onReady(std::uint32_t epollEvents);
    void onReadyLocked(std::uint32_t epollEvents);
    void onTimer(Clock::time_point now);
    // Closes the descriptor; pending operations end with 995. False when already closed.
    bool close();

    // Schedules the service's timer for `deadline` unless an earlier one is due already.
    void scheduleTimer(Clock::time_point deadline);
    // Serial-line event wait: completes a pending WaitCommEvent whose mask asks for `event`.
    void signalCommEvent(std::uint32_t event);
    // Socket event selection: records the events whose condition holds now.
    void evaluateNetworkEvents();

    // Stores status and bytes in the record and queues the completion's hand-over; `toPort`
    // false leaves the port out (the caller handles the completion itself).
    void deliver(Operation& op, ErrorCode status, bool toPort = true);
    // Completes the oldest pending receive taken from a port now, for the calling thread, when
    // its bytes have arrived: no packet is posted. Returns it, or null (a receive that ends with
    // an error or the peer's close is completed through the port as usual). When nothing has
    // arrived the receive becomes the service's at once: the caller is about to wait for the port.
    std::unique_ptr<Operation> completeReceiveForCaller();
    // Whether a receive about to start for a port is left to the caller (callerReceives).
    bool leavesReceiveToStarter(const Operation& op) const;
    // Sets `event` once the lock is released.
    void signalLater(const sync::Event& event) {
        Delivery d;
        d.event = event;
        outbox.push_back(std::move(d));
    }

    // How long the service leaves a pending overlapped operation to the thread that started it
    // and usually waits for it next (then doing the transfer itself, without the service's
    // epoll interest being turned on and off again for it).
    static constexpr auto kStarterGrace = std::chrono::milliseconds(1);
    // Operations left to their starters for kStarterGrace or longer (two of the service's looks,
    // IoService::look) become the service's. Returns whether some are still left.
    bool takeOverdueFromStarters(std::uint64_t look);

  private:
    Attempt attempt(Operation& op);
    bool answerNotYetThere(Operation& op, bool followsWrite);
    void activate(Operation& op, Clock::time_point now);
    void pumpQueue(std::deque<std::unique_ptr<Operation>>& queue);
    void armTimers();
};

template <typename Match>
std::size_t IoObject::cancelWhere(Match match) {
    std::size_t count = 0;
    for (auto* queue : {&reads, &writes}) {
        for (std::size_t i = 0; i < queue->size();) {
            if (match(*(*queue)[i])) {
                finish(*queue, i, err::kOperationAborted);
                ++count;
            } else {
                ++i;
            }
        }
    }
    if (commWait && match(*commWait)) {
        auto op = std::move(commWait);
        deliver(*op, err::kOperationAborted);
        ++count;
    }
    if (count) pump();
    return count;
}

// The object's lock. Its destructor releases the lock and then hands over the completions that
// were queued while it was held.
class ObjectLock {
  public:
    explicit ObjectLock(IoObject& object) : object_(object), lock_(object.mu) {}
    // Takes the lock only if it is free; owns() tells.
    ObjectLock(IoObject& object, std::try_to_lock_t)
        : object_(object), lock_(object.mu, std::try_to_lock) {}
    bool owns() const { return lock_.owns_lock(); }
    ~ObjectLock() { release(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

    // Releases the lock and hands over what is queued (for waits); relock() takes it again.
    // `exact` also takes away epoll interest nobody needs now (see IoObject::wantedInterest).
    void release(bool exact = false);

    void relock() { lock_.lock(); }
    std::unique_lock<std::mutex>& held() { return lock_; }

  private:
    IoObject& object_;
    std::unique_lock<std::mutex> lock_;
};

// Waits until every event set that completions queued has been done. Starting an operation
// resets its record's event; a set left over from the record's previous operation must not land
// after that reset.
void waitForEventsInFlight();

// The descriptor's object of a handle, or null (lastError 6) when the handle holds none.
std::shared_ptr<IoObject> objectOf(const IoHandle& handle);

// Wraps a descriptor in a new object and registers it with the I/O service.
std::shared_ptr<IoObject> makeObject(int fd, ObjectKind kind, bool overlapped);

// Starts an overlapped operation for a caller: the record is marked pending (and its event reset
// unless the operation has a completion routine), then started. Returns as readFile does: true
// when it completed at once (bytes in *bytes), false with 997 when it runs on, false with the
// error (nothing delivered) when it failed at once.
bool startOverlapped(IoObject& object, ObjectLock& lock, std::unique_ptr<Operation> op,
                     Overlapped* overlapped, std::uint32_t* bytes);

// Runs an operation for a blocking call: starts it with a record of its own and waits until it
// completes or `timeoutMs` passes (then it is cancelled and `timeoutCode` is the result).
// Returns the status; *bytes gets the count transferred.
ErrorCode runBlocking(IoObject& object, ObjectLock& lock, std::unique_ptr<Operation> op,
                      std::uint32_t* bytes, std::optional<std::uint32_t> timeoutMs = std::nullopt,
                      ErrorCode timeoutCode = err::kTimeout);

// The queued operation of `record` and the poll readiness that moves its queue on; null when
// none is queued.
Operation* findQueued(IoObject& object, const Overlapped& record, short* events);

// Object lock held: moves the record's queue on after poll() reported `revents` on the
// descriptor. True when the operation still runs and watching the descriptor again is worth it:
// a hang-up or error that moved nothing on would be reported again at once, so from there on
// the service watches and the waiter waits to be told.
bool moveOnAfterPoll(IoObject& object, const Overlapped& record, short revents);

// Remembers an overlapped operation that the calling thread started and that completes through
// its record's event or its completion routine: a wait of this thread for that event, or an
// alertable one, then watches the descriptor itself.
void rememberForWaits(IoObject& object, const Overlapped& record);

// Waits (not alertable) until the record's operation is no longer pending, or `deadline`
// passes; true when it completed. The waiting thread watches the descriptor itself and moves
// the operation on when it is ready, so that a caller who waits is woken by the kernel directly
// rather than through the service thread (which races it harmlessly under the lock).

bool waitForCompletion(IoObject& object, ObjectLock& lock, const Overlapped& overlapped,
                       std::optional<Clock::time_point> deadline = std::nullopt);

}  // namespace kova::io::detail
