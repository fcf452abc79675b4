// Moving operations on: start, attempt, complete and deliver, time-outs, cancel and close.
// The system calls of each kind of descriptor live in the *_ops.cpp files.
#include "IoObject.h"

#include <unistd.h>

#include <algorithm>

#include "IoService.h"
#include "PortState.h"
#include "attempts.h"

namespace kova::io::detail {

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
    std::lock_guard lock(mu);
    close();
}

void IoObject::deliver(Operation& op, ErrorCode status) {
    Overlapped* record = op.overlapped;
    const std::uint32_t bytes = op.done;
    // Copy what is needed before publishing: once the status is stored the caller may reuse or
    // free the record.
    sync::Event event = op.routine ? sync::Event{} : record->event;
    std::shared_ptr<PortState> target = (op.routine || op.internal) ? nullptr : port;
    record->store(status, bytes);
    changed.notify_all();
    if (event.valid()) event.set();
    if (op.routine)
        sync::queueApc(op.starter, [routine = std::move(op.routine), status, bytes, record] {
            routine(status, bytes, record);
        });
    if (target) target->enqueue({bytes, portKey, record, status});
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
    const auto now = Clock::now();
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

Attempt IoObject::start(std::unique_lock<std::mutex>&, std::unique_ptr<Operation> op) {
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
    if (!queue || queue->empty()) {
        const Attempt now = attempt(*op);
        if (now.finished) {
            if (now.status == 0)
                deliver(*op, 0);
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

void IoObject::pumpQueue(std::deque<std::unique_ptr<Operation>>& queue) {
    while (!queue.empty() && fd >= 0) {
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
    std::lock_guard lock(mu);
    if (timerAt && *timerAt <= now) timerAt.reset();
    if (fd >= 0) pump();
}

void IoObject::onReady(std::uint32_t epollEvents) {
    std::lock_guard lock(mu);
    if (fd < 0) return;
    if (kind == ObjectKind::Tty && (epollEvents & EPOLLIN) && commWait && bytesWaiting(fd) > 0)
        signalCommEvent(kEvRxChar);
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

bool waitForCompletion(IoObject& object, std::unique_lock<std::mutex>& lock,
                       const Overlapped& overlapped, std::optional<Clock::time_point> deadline) {
    while (!overlapped.completed()) {
        if (!deadline) {
            object.changed.wait(lock);
        } else if (object.changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
            return overlapped.completed();
        }
    }
    return true;
}

bool startOverlapped(IoObject& object, std::unique_lock<std::mutex>& lock,
                     std::unique_ptr<Operation> op, Overlapped* overlapped, std::uint32_t* bytes) {
    op->overlapped = overlapped;
    op->starter = sync::currentThreadId();
    overlapped->store(err::kIoPending, 0);
    if (!op->routine && overlapped->event.valid()) overlapped->event.reset();
    const Attempt result = object.start(lock, std::move(op));
    if (!result.finished) {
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

ErrorCode runBlocking(IoObject& object, std::unique_lock<std::mutex>& lock,
                      std::unique_ptr<Operation> op, std::uint32_t* bytes,
                      std::optional<std::uint32_t> timeoutMs, ErrorCode timeoutCode) {
    Overlapped record;
    record.store(err::kIoPending, 0);
    op->overlapped = &record;
    op->internal = true;
    op->starter = sync::currentThreadId();
    object.start(lock, std::move(op));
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
