// Moving operations on: start, attempt, complete and deliver, time-outs, cancel and close.
// The system calls of each kind of descriptor live in the *_ops.cpp files.
#include "IoObject.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "IoService.h"
#include "PortState.h"
#include "attempts.h"
#include "kova/io/socket.h"

namespace kova::io::detail {

namespace {
// Event sets handed over after unlocking that are still on their way (waitForEventsInFlight).
std::atomic<int> gEventsInFlight{0};
}  // namespace

int Operation::remaining(iovec* out, int capacity) const {
    std::uint32_t skip = done;
    int count = 0;
    for (const auto& b : buffers) {
        if (skip >= b.iov_len) {
            skip -= static_cast<std::uint32_t>(b.iov_len);
            continue;
        }
        if (count == capacity) break;
        out[count].iov_base = static_cast<char*>(b.iov_base) + skip;
        out[count].iov_len = b.iov_len - skip;
        skip = 0;
        ++count;
    }
    return count;
}

IoObject::IoObject(int descriptor, ObjectKind k, bool isOverlapped)
    : kind(k), overlapped(isOverlapped), id(IoService::instance().nextId()), fd(descriptor) {}

IoObject::~IoObject() {
    std::vector<Delivery> last;
    {
        std::lock_guard lock(mu);
        close();
        last.swap(outbox);
        for (const auto& d : last)
            if (d.event.valid()) gEventsInFlight.fetch_add(1);
    }
    for (auto& d : last) d.handOver();
}

void waitForEventsInFlight() {
    while (gEventsInFlight.load() != 0) std::this_thread::yield();
}

void Delivery::handOver() {
    if (event.valid()) {
        event.set();
        gEventsInFlight.fetch_sub(1);
    }
    if (routine)
        sync::queueApc(starter, [routine = std::move(routine), status = status, bytes = bytes,
                                 record = record] { routine(status, bytes, record); });
    if (port) port->enqueue({bytes, key, record, status});
}

std::uint32_t IoObject::wantedInterest() const {
    auto unwatched = [](const std::deque<std::unique_ptr<Operation>>& queue) {
        if (queue.empty()) return false;
        for (const auto& op : queue)
            if (op->watched()) return false;
        return true;
    };
    std::uint32_t interest = kBaseInterest;
    const long selected = socket.selectedEvents & socket.armedEvents;
    if (unwatched(reads) || (commWait && !commWait->watched()) ||
        (selected & (kFdRead | kFdAccept | kFdClose | kFdConnect | kFdOob)))
        interest |= EPOLLIN | EPOLLPRI;
    if (unwatched(writes) || (selected & (kFdWrite | kFdConnect)) ||
        (socket.connecting && selected))
        interest |= EPOLLOUT;
    if (interest == kBaseInterest && callerReceives && port) return 0;
    return interest;
}

void ObjectLock::release(bool exact) {
    if (!lock_.owns_lock()) return;
    // Interest is added at once and taken away only after a wake-up that found nothing to do
    // (onReady): a descriptor in steady use then costs no epoll_ctl per operation. A thread about
    // to watch the descriptor itself takes it away at once: otherwise the service would wake
    // for the same readiness and contend for the lock.
    if (object_.fd >= 0 && object_.kind != ObjectKind::File) {
        const std::uint32_t wanted = object_.wantedInterest();
        const std::uint32_t interest = exact ? wanted : object_.epollInterest | wanted;
        if (interest != object_.epollInterest) object_.changeInterest(interest);
    }

    std::vector<Delivery> ready;
    ready.swap(object_.outbox);
    if (ready.empty()) {
        lock_.unlock();
        return;
    }
    // Counted before unlocking: a thread that saw the completion and starts the record's next
    // operation on this object needs the lock first, and then finds the set still on its way.
    for (const auto& d : ready)
        if (d.event.valid()) gEventsInFlight.fetch_add(1);
    lock_.unlock();
    // Handing over must not change what the caller's call reports.
    const ErrorCode callersError = lastError();
    for (auto& d : ready) d.handOver();
    setLastError(callersError);
}

void IoObject::deliver(Operation& op, ErrorCode status, bool toPort) {
    Overlapped* record = op.overlapped;
    Delivery d;
    d.record = record;
    d.status = status;
    d.bytes = op.done;
    // Copy what is needed before publishing: once the status is stored the caller may reuse or
    // free the record.
    if (op.routine) {
        d.routine = std::move(op.routine);
        d.starter = op.starter;
    } else {
        d.event = record->event;
        if (!op.internal && toPort) {
            d.port = port;
            d.key = portKey;
        }
    }
    record->store(status, d.bytes);

    changed.notify_all();
    // A thread waiting in waitForCompletion reads the status under the lock, so its wake
    // descriptor is still open here.
    if (op.helperFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(op.helperFd, &one, sizeof one);
    }
    if (d.event.valid() || d.routine || d.port) outbox.push_back(std::move(d));
}

void IoObject::finish(std::deque<std::unique_ptr<Operation>>& queue, std::size_t index,
                      ErrorCode status) {
    auto op = std::move(queue[index]);
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
    deliver(*op, status);
}

void IoObject::activate(Operation& op, Clock::time_point now) {
    op.active = true;
    if (kind != ObjectKind::Tty) return;
    if (op.kind == Operation::Kind::Read)
        op.readProgress.emplace(op.readPlan, op.total, now);
    else if (op.kind == Operation::Kind::Write && op.writeTimeoutMs)
        op.writeDeadline = now + std::chrono::milliseconds(*op.writeTimeoutMs);
}

Attempt IoObject::attempt(Operation& op) {
    // Only a serial line's operations keep time (activate).
    const auto now = kind == ObjectKind::Tty ? Clock::now() : Clock::time_point{};
    if (!op.active) activate(op, now);
    Attempt result;
    using K = Operation::Kind;
    switch (op.kind) {
        case K::Read:
            result = kind == ObjectKind::Tty    ? attemptLineRead(*this, op)
                     : kind == ObjectKind::File ? attemptFileRead(*this, op)
                                                : attemptRecv(*this, op);
            break;
        case K::Write:
            result = kind == ObjectKind::Tty    ? attemptLineWrite(*this, op)
                     : kind == ObjectKind::File ? attemptFileWrite(*this, op)
                                                : attemptSend(*this, op);
            break;
        case K::CommWait:
            result = attemptCommWait(*this, op);
            break;
        case K::Recv:
            result = attemptRecv(*this, op);
            break;
        case K::Send:
            result = attemptSend(*this, op);
            break;
        case K::Accept:
            result = attemptAccept(*this, op);
            break;
        case K::Connect:
            result = attemptConnect(*this, op);
            break;
        case K::RecvFrom:
            result = attemptRecvFrom(*this, op);
            break;
        case K::SendTo:
            result = attemptSendTo(*this, op);
            break;
    }
    if (result.finished) return result;
    // A serial time-out ends the operation with what it has, successfully.
    if (op.readProgress && op.readProgress->expired(now)) return Attempt::finish(0);
    if (op.writeDeadline && now >= *op.writeDeadline) return Attempt::finish(0);
    return result;
}

Attempt IoObject::start(std::unique_ptr<Operation> op) {
    std::deque<std::unique_ptr<Operation>>* queue = nullptr;
    using K = Operation::Kind;
    switch (op->kind) {
        case K::CommWait:
            break;
        case K::Write:
        case K::Send:
        case K::SendTo:
        case K::Connect:
            queue = &writes;
            break;
        default:
            queue = &reads;
            break;
    }
    const bool followsWrite = std::exchange(lastStartedWrite, queue == &writes);
    if ((!queue || queue->empty()) && !answerNotYetThere(*op, followsWrite)) {
        const Attempt now = attempt(*op);
        if (now.finished) {
            if (now.status == 0)
                deliver(*op, 0, !skipPortOnSuccess);
            else
                op->overlapped->store(now.status, op->done);  // failed at once: not delivered
            return now;
        }
    }
    if (queue)
        queue->push_back(std::move(op));
    else
        commWait = std::move(op);
    armTimers();
    return Attempt::wait();
}

bool IoObject::answerNotYetThere(Operation& op, bool followsWrite) {
    // A receive on a connection right after a send waits for the answer, which is not there
    // yet: it is left pending untried, and whoever moves it on (its starter's wait, or the
    // service once the descriptor is ready) polls before it receives. Completions taken from a
    // port are left to the service as before.
    if (followsWrite && kind == ObjectKind::Socket && op.kind == Operation::Kind::Recv &&
        op.total > 0 && !port)
        return true;
    // A receive taken from a port, on a stream socket its last receive drained and with no
    // arrival reported since, has nothing to find: it waits for the service's report untried.
    // The service watches for it: it is taken from a port, so nobody else does.
    if (receiveDrained && port && kind == ObjectKind::Socket && op.kind == Operation::Kind::Recv &&
        op.total > 0 && op.flags == 0)
        return true;
    // A blocking read of a line right after a write likewise; a plan that returns at once must
    // try.
    if (!followsWrite || !op.internal || kind != ObjectKind::Tty ||
        op.kind != Operation::Kind::Read || op.total == 0)
        return false;
    activate(op, Clock::now());
    return !op.readProgress->onDrained();
}

namespace {
// A plain receive of a stream's bytes: what a caller may complete for a port itself.
bool plainReceive(const Operation& op) {
    return op.kind == Operation::Kind::Recv && !op.internal && !op.routine && op.flags == 0 &&
           op.total > 0;
}
}  // namespace

std::unique_ptr<Operation> IoObject::completeReceiveForCaller() {
    if (fd < 0 || !port) return nullptr;
    if (reads.empty() || !plainReceive(*reads.front())) {
        // Nothing for the caller now; what starts next is the service's to watch.
        callerReceives = false;
        return nullptr;
    }
    Operation& head = *reads.front();
    const Attempt result = attempt(head);
    if (!result.finished) {
        // The caller waits for the port next: the service watches for the receive from now on
        // (releasing the lock turns the interest on).
        callerReceives = false;
        head.leftToStarter = false;
        return nullptr;
    }
    if (result.status != 0 || head.done == 0) {
        callerReceives = false;
        finish(reads, 0, result.status);
        pump();
        return nullptr;
    }
    callerReceives = true;
    auto op = std::move(reads.front());
    reads.pop_front();
    deliver(*op, 0, false);
    pump();
    return op;
}

bool IoObject::leavesReceiveToStarter(const Operation& op) const {
    return callerReceives && port && skipPortOnSuccess && kind == ObjectKind::Socket &&
           plainReceive(op);
}

bool IoObject::takeOverdueFromStarters(std::uint64_t look) {
    bool stillLeft = false;
    bool tookOver = false;
    for (auto* queue : {&reads, &writes})
        for (auto& op : *queue) {
            if (!op->leftToStarter) continue;
            if (look >= op->startedLook + 2) {
                op->leftToStarter = false;  // releasing the lock turns the interest on
                tookOver = true;
            } else {
                stillLeft = true;
            }
        }
    // A port's receive may have had its bytes for a while; nobody else will look for them. Its
    // caller did not come back: the next receives are the service's from the start.
    if (tookOver && port) {
        callerReceives = false;
        pump();
    }
    return stillLeft;
}

void IoObject::pumpQueue(std::deque<std::unique_ptr<Operation>>& queue) {
    while (!queue.empty() && fd >= 0) {
        // Left to the caller that completes it itself (callerReceives) until it is overdue.
        if (port && queue.front()->leftToStarter) break;
        const Attempt result = attempt(*queue.front());
        if (!result.finished) break;
        finish(queue, 0, result.status);
    }
}

void IoObject::pump() {
    pumpQueue(reads);
    pumpQueue(writes);
    armTimers();
}

void IoObject::armTimers() {
    std::optional<Clock::time_point> next;
    auto consider = [&](const std::optional<Clock::time_point>& d) {
        if (d && (!next || *d < *next)) next = d;
    };
    if (!reads.empty() && reads.front()->readProgress)
        consider(reads.front()->readProgress->deadline());
    if (!writes.empty()) consider(writes.front()->writeDeadline);
    if (next) scheduleTimer(*next);
}

void IoObject::scheduleTimer(Clock::time_point deadline) {
    if (timerAt && *timerAt <= deadline) return;
    auto* service = IoService::running();
    if (!service) return;
    timerAt = deadline;
    service->schedule(shared_from_this(), deadline);
}

void IoObject::onTimer(Clock::time_point now) {
    ObjectLock lock(*this);
    if (timerAt && *timerAt <= now) timerAt.reset();
    if (fd >= 0) pump();
}

void IoObject::onReady(std::uint32_t epollEvents) {
    ObjectLock lock(*this);
    if (fd < 0) return;
    // Every arrival after a receive that drained the socket comes here (edge-triggered: an
    // arrival while this report was queued is read before it is handled or reported again).
    receiveDrained = false;
    const std::uint32_t wanted = wantedInterest();
    onReadyLocked(epollEvents);
    const std::uint32_t useless = epollEvents & epollInterest & ~wanted & (EPOLLIN | EPOLLOUT);
    if (useless && fd >= 0)
        changeInterest(epollInterest & ~useless & ~(useless & EPOLLIN ? EPOLLPRI : 0u));
}

void IoObject::changeInterest(std::uint32_t interest) {
    if (auto* service = IoService::running()) service->modify(*this, interest);
    epollInterest = interest;
}

void IoObject::onReadyLocked(std::uint32_t epollEvents) {
    if (fd < 0) return;
    if (kind == ObjectKind::Tty && (epollEvents & EPOLLIN) && commWait && bytesWaiting(fd) > 0)
        signalCommEvent(kEvRxChar);
    // The far end of a line has gone: a line-event wait would never end otherwise.
    if (kind == ObjectKind::Tty && (epollEvents & EPOLLHUP) && commWait) {
        auto op = std::move(commWait);
        deliver(*op, kDeviceNotConnected);
    }

    pump();
    if (kind == ObjectKind::Socket) evaluateNetworkEvents();
}

void IoObject::signalCommEvent(std::uint32_t event) {
    if (!commWait || !(serial.eventMask & event)) return;
    auto op = std::move(commWait);
    if (op->eventMaskOut) *op->eventMaskOut = event;
    deliver(*op, 0);
}

bool IoObject::close() {
    if (fd < 0) return false;
    for (auto* queue : {&reads, &writes})
        while (!queue->empty()) finish(*queue, 0, err::kOperationAborted);
    if (commWait) {
        auto op = std::move(commWait);
        deliver(*op, err::kOperationAborted);
    }
    if (kind != ObjectKind::File)
        if (auto* service = IoService::running()) service->unwatch(*this);
    ::close(fd);
    fd = -1;
    socket.selectEvent = sync::Event{};
    changed.notify_all();
    return true;
}

std::shared_ptr<IoObject> objectOf(const IoHandle& handle) {
    if (!handle.object()) setLastError(err::kInvalidHandle);
    return handle.object();
}

std::shared_ptr<IoObject> makeObject(int fd, ObjectKind kind, bool overlapped) {
    auto object = std::make_shared<IoObject>(fd, kind, overlapped);
    if (kind != ObjectKind::File && !IoService::instance().watch(object)) {
        setLastError(win32FromErrno(errno));
        object->fd = -1;  // the caller still owns the descriptor
        return nullptr;
    }
    return object;
}

bool startOverlapped(IoObject& object, ObjectLock&, std::unique_ptr<Operation> op,
                     Overlapped* overlapped, std::uint32_t* bytes) {
    op->overlapped = overlapped;
    op->starter = sync::currentThreadId();
    if (!op->routine && overlapped->event.valid()) {
        waitForEventsInFlight();
        overlapped->event.reset();
    }
    overlapped->store(err::kIoPending, 0);

    const bool awaitable = op->routine || overlapped->event.valid();
    // Completion ports are how a program asks for completions taken elsewhere, except the
    // receives of a thread that completes them itself; a line-event wait is watched by the
    // service from the start.
    const bool forCaller = object.leavesReceiveToStarter(*op);
    const bool leftToStarter = forCaller || (!object.port && object.kind != ObjectKind::File &&
                                             op->kind != Operation::Kind::CommWait);
    Operation* started = op.get();
    const Attempt result = object.start(std::move(op));
    if (!result.finished) {
        // Only an operation at the head of its queue: one behind it keeps the service from
        // watching for the head as well.
        const auto atHead = [started](const std::deque<std::unique_ptr<Operation>>& queue) {
            return !queue.empty() && queue.front().get() == started;
        };
        if (leftToStarter && (atHead(object.reads) || atHead(object.writes))) {
            if (auto* service = IoService::running()) {
                started->leftToStarter = true;
                started->startedLook = service->look();
                if (!std::exchange(object.listedForStarters, true))
                    service->leaveToStarter(object.shared_from_this());
                // The service would wake for the arrival and find it is not its to take.
                if (forCaller) {
                    const std::uint32_t wanted = object.wantedInterest();
                    const std::uint32_t unwanted =
                        (EPOLLIN | EPOLLPRI) & ~wanted & object.epollInterest;
                    if (wanted == 0 && object.epollInterest != 0)
                        object.changeInterest(0);
                    else if (unwanted)
                        object.changeInterest(object.epollInterest & ~unwanted);
                }
            }
        }
        if (awaitable && !object.port && object.kind != ObjectKind::File)
            rememberForWaits(object, *overlapped);
        setLastError(err::kIoPending);
        return false;
    }
    if (result.status != 0) {
        setLastError(result.status);
        return false;
    }
    if (bytes) *bytes = overlapped->transferred();
    return true;
}

ErrorCode runBlocking(IoObject& object, ObjectLock& lock, std::unique_ptr<Operation> op,
                      std::uint32_t* bytes, std::optional<std::uint32_t> timeoutMs,
                      ErrorCode timeoutCode) {
    Overlapped record;
    record.store(err::kIoPending, 0);
    op->overlapped = &record;
    op->internal = true;
    op->starter = sync::currentThreadId();
    object.start(std::move(op));

    std::optional<Clock::time_point> deadline;
    if (timeoutMs) deadline = Clock::now() + std::chrono::milliseconds(*timeoutMs);
    ErrorCode status = 0;
    if (!waitForCompletion(object, lock, record, deadline)) {
        object.cancelWhere([&](const Operation& o) { return o.overlapped == &record; });
        status = timeoutCode;
    } else {
        status = record.status();
    }
    if (bytes) *bytes = record.transferred();
    return status;
}

}  // namespace kova::io::detail
