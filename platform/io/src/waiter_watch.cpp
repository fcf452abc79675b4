// A thread that waits for the event of an overlapped operation it started watches the
// descriptor itself and moves the operation on when it is ready, as waitForCompletion does for
// result waits: the kernel then wakes the waiter directly, without a hop through the I/O
// service thread. The same holds for an alertable wait of the thread whose completion routine
// would end it. Not for completion ports (their waits name no event).
#include <array>
#include <memory>

#include "IoObject.h"

namespace kova::io::detail {

namespace {

// The operations this thread started most recently; a wait looks for its event among them.
struct Started {
    std::weak_ptr<IoObject> object;
    const Overlapped* record = nullptr;
};

constexpr std::size_t kRemembered = 4;

struct ThreadWatch {
    std::array<Started, kRemembered> started;  // newest first
    std::shared_ptr<IoObject> object;          // the object being watched, during a wait
    const Overlapped* record = nullptr;
};

ThreadWatch& myWatch() {
    thread_local ThreadWatch watch;
    return watch;
}

bool names(const void* const* objects, std::size_t count, const sync::Event& event) {
    const void* identity = event.object().get();
    for (std::size_t i = 0; i < count; ++i)
        if (objects[i] == identity) return true;
    return false;
}

// Object lock held: the watched operation is no longer watched by this thread. Releasing the
// lock afterwards gives the service its interest back.
void unmark(IoObject& object, const Overlapped& record) {
    short events = 0;
    if (Operation* op = findQueued(object, record, &events)) op->watchedByWaiter = false;
}

// Whether the completion of `op` ends this wait: its event is waited for, or its routine will
// run in this very wait.
bool endsTheWait(const Operation& op, const void* const* objects, std::size_t count,
                 bool alertable) {
    if (op.routine) return alertable && op.starter == sync::currentThreadId();
    return op.overlapped->event.valid() && names(objects, count, op.overlapped->event);
}

bool begin(const void* const* objects, std::size_t count, bool alertable,
           sync::DescriptorWatch* watch) {
    const ErrorCode callersError = lastError();
    ThreadWatch& mine = myWatch();
    for (Started& s : mine.started) {
        auto object = s.object.lock();
        if (!object) continue;
        ObjectLock lock(*object);
        short events = 0;
        Operation* op = object->fd >= 0 ? findQueued(*object, *s.record, &events) : nullptr;
        if (!op) {
            s = Started{};  // completed or closed: forget it
            continue;
        }
        if (!endsTheWait(*op, objects, count, alertable)) continue;
        op->watchedByWaiter = true;
        op->leftToStarter = false;  // this thread moves it on now
        watch->fd = object->fd;
        watch->events = events;
        lock.release(true);  // the service stops watching what this thread watches
        mine.object = std::move(object);
        mine.record = s.record;
        setLastError(callersError);
        return true;
    }
    setLastError(callersError);
    return false;
}

bool ready(sync::DescriptorWatch*, short revents) {
    const ErrorCode callersError = lastError();
    ThreadWatch& mine = myWatch();
    bool goOn = false;
    {
        ObjectLock lock(*mine.object);
        goOn = moveOnAfterPoll(*mine.object, *mine.record, revents);
        if (!goOn) unmark(*mine.object, *mine.record);
    }  // hands the completion over, which usually ends the wait
    setLastError(callersError);
    return goOn;
}

void end(sync::DescriptorWatch*) {
    ThreadWatch& mine = myWatch();
    if (!mine.object) return;
    const ErrorCode callersError = lastError();
    {
        ObjectLock lock(*mine.object);
        unmark(*mine.object, *mine.record);
    }
    mine.object.reset();
    mine.record = nullptr;
    setLastError(callersError);
}

const sync::WaitWatchHooks kHooks{begin, ready, end};

}  // namespace

void rememberForWaits(IoObject& object, const Overlapped& record) {
    static const bool installed = (sync::setWaitWatchHooks(&kHooks), true);
    (void)installed;
    auto& started = myWatch().started;
    for (std::size_t i = kRemembered - 1; i > 0; --i) started[i] = std::move(started[i - 1]);
    started[0] = Started{object.weak_from_this(), &record};
}

}  // namespace kova::io::detail
