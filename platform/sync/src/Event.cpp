// Events: manual and auto reset, set, reset, pulse; and the Event handle class.
#include <mutex>

#include "EventObject.h"
#include "NameTable.h"
#include "Runtime.h"
#include "ThreadState.h"

namespace kova::sync {

namespace detail {

EventObject::EventObject(Kind kind, bool manualReset, bool initialState,
                         std::unique_ptr<SharedSegment> segment)
    : Object(kind, std::move(segment)) {
    // A named object's core lives in the shared segment and may already hold another process's
    // state, so only a private object initialises its own core here.
    if (!this->segment()) initCore(core(), manualReset, initialState);
}

void EventObject::initCore(ObjectCore& core, bool manualReset, bool initialState) noexcept {
    core.event = EventCore{initialState ? 1u : 0u, manualReset ? 1u : 0u};
}

// The waiting thread plays no part: any waiter may take a signalled event.
bool EventObject::probe(const ThreadState&) {
    return core().event.signalled != 0;
}

// An auto-reset event is consumed by the first waiter that takes it, so one set releases one wait;
// a manual-reset event stays signalled for all. Returning false means the take is never abandoned,
// unlike a mutex.
bool EventObject::acquire(ThreadState&) {
    if (!core().event.manualReset) core().event.signalled = 0;
    return false;
}

void EventObject::setLocked() {
    CompletedWaits completed;
    setLocked(completed);
}

// The state is written and published under the segment guard, which closes before waiters are
// satisfied, so each waiter's probe sees signalled.
void EventObject::setLocked(CompletedWaits& completed) {
    {
        SegmentGuard guard(*this);
        core().event.signalled = 1;
        guard.publish();
    }
    if (!waiters.empty()) satisfyWaiters(*this, completed);
}

// There is no publish here: a reset releases nobody.
void EventObject::resetLocked() {
    SegmentGuard guard(*this);
    core().event.signalled = 0;
}

void EventObject::set() {
    ProcessGuard lock;
    setLocked();
}

void EventObject::reset() {
    ProcessGuard lock;
    resetLocked();
}

void EventObject::pulse() {
    // Releases the waits registered in this process; waiters in other processes look at the
    // state only after it is reset again, so a pulse does not reach them.
    ProcessGuard lock;
    CompletedWaits completed;  // told after the reset, the last use of this object
    setLocked(completed);
    // For auto reset a satisfied waiter has already cleared the flag; this reset leaves it cleared
    // in every case.
    resetLocked();
}

namespace {

EventObject* eventOf(const Waitable& handle) {
    if (!handle.valid()) {
        setLastError(err::kInvalidHandle);
        return nullptr;
    }
    // The cast holds because Event handles come only from create and open, and openNamed refuses a
    // name of another kind.
    return static_cast<EventObject*>(handle.object().get());
}

std::shared_ptr<Object> namedEvent(std::string_view name, bool create, bool manualReset,
                                   bool initialState) {
    return openNamed(
        name, NamedRequest{
                  Kind::Event, create,
                  [=](ObjectCore& core) { EventObject::initCore(core, manualReset, initialState); },
                  [=](std::unique_ptr<SharedSegment> segment) {
                      return std::make_shared<EventObject>(Kind::Event, manualReset, initialState,
                                                           std::move(segment));
                  }});
}

}  // namespace

}  // namespace detail

Event Event::create(ResetMode mode, bool initialState, std::string_view name) {
    const bool manual = mode == ResetMode::Manual;
    if (name.empty()) {
        // No name lookup runs, so lastError is cleared here so callers do not see a stale 183.
        setLastError(err::kSuccess);
        return Event(
            std::make_shared<detail::EventObject>(detail::Kind::Event, manual, initialState));
    }
    return Event(detail::namedEvent(name, true, manual, initialState));
}

Event Event::open(std::string_view name) {
    // An empty name is refused with 87 rather than opening a private event.
    if (name.empty()) {
        setLastError(err::kInvalidParameter);
        return Event();
    }
    // With a segment the constructor skips initCore, so these false flags leave the opened event's
    // state as it is.
    return Event(detail::namedEvent(name, false, false, false));
}

bool Event::set() {
    auto* event = detail::eventOf(*this);
    if (event) event->set();
    // Failure means an invalid handle, with lastError already set to 6.
    return event != nullptr;
}

bool Event::reset() {
    auto* event = detail::eventOf(*this);
    if (event) event->reset();
    return event != nullptr;
}

bool Event::pulse() {
    auto* event = detail::eventOf(*this);
    if (event) event->pulse();
    return event != nullptr;
}

}  // namespace kova::sync
