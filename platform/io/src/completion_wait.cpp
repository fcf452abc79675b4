// Waiting for one operation to complete: the waiting thread watches the descriptor and its own
// wake descriptor, and moves operations on itself when the descriptor is ready.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "IoObject.h"

namespace kova::io::detail {

namespace {

// The calling thread's wake descriptor, written by deliver() when the awaited operation ends.
class Waker {
  public:
    Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Waker() {
        if (fd_ >= 0) ::close(fd_);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    int fd() const { return fd_; }
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    }

  private:
    int fd_;
};

Waker& myWaker() {
    thread_local Waker waker;
    return waker;
}

int millisecondsUntil(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

Operation* findQueued(IoObject& o, const Overlapped& record, short* events) {
    for (const auto& op : o.reads)
        if (op->overlapped == &record) {
            *events = POLLIN;
            return op.get();
        }
    for (const auto& op : o.writes)
        if (op->overlapped == &record) {
            *events = POLLOUT;
            return op.get();
        }
    if (o.commWait && o.commWait->overlapped == &record) {
        *events = POLLIN;
        return o.commWait.get();
    }
    return nullptr;
}

bool moveOnAfterPoll(IoObject& object, const Overlapped& record, short revents) {
    short events = 0;
    if (object.fd < 0 || !findQueued(object, record, &events)) return false;
    static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLHUP == EPOLLHUP &&
                  POLLERR == EPOLLERR);
    object.onReadyLocked(static_cast<std::uint16_t>(revents));
    return findQueued(object, record, &events) && (revents & (POLLIN | POLLOUT)) != 0;
}

bool waitForCompletion(IoObject& object, ObjectLock& lock, const Overlapped& overlapped,
                       std::optional<Clock::time_point> deadline) {
    const Waker& waker = myWaker();
    bool watchDescriptor = true;
    while (!overlapped.completed()) {
        short events = 0;
        Operation* op = findQueued(object, overlapped, &events);
        if (!op || !watchDescriptor || object.fd < 0 || waker.fd() < 0 ||
            object.kind == ObjectKind::File) {
            // Nothing this thread can move on: wait to be told (the service watches the
            // descriptor meanwhile). What this thread completed is handed over first.
            if (!object.outbox.empty()) {
                lock.release();
                lock.relock();
                continue;
            }
            if (!deadline)
                object.changed.wait(lock.held());
            else if (object.changed.wait_until(lock.held(), *deadline) == std::cv_status::timeout)
                return overlapped.completed();
            continue;
        }
        op->helperFd = waker.fd();
        op->leftToStarter = false;  // this thread moves it on now
        pollfd fds[2] = {{object.fd, events, 0}, {waker.fd(), POLLIN, 0}};
        const int timeout = millisecondsUntil(deadline);
        lock.release(true);
        const int n = ::poll(fds, 2, timeout);
        lock.relock();

        if (fds[1].revents & POLLIN) waker.drain();
        if (overlapped.completed()) return true;
        if (Operation* still = findQueued(object, overlapped, &events)) still->helperFd = -1;
        const short seen = fds[0].revents;
        if (n > 0 && seen && !moveOnAfterPoll(object, overlapped, seen)) watchDescriptor = false;

        if (n == 0 && deadline && Clock::now() >= *deadline) return overlapped.completed();
    }
    return true;
}

}  // namespace kova::io::detail
