// The parts common to every kind of object: construction and letting waiters take an object
// that became signalled.
#include "Object.h"

#include "ThreadState.h"
#include "Wait.h"

namespace kova::sync::detail {

Object::Object(Kind kind, std::unique_ptr<SharedSegment> segment)
    : kind_(kind), segment_(std::move(segment)) {}

Object::~Object() = default;

CompletedWaits::~CompletedWaits() {
    for (std::size_t i = 0; i < count_; ++i) announce(*first_[i]);
    for (WaitBlock* wait : more_) announce(*wait);
}

void CompletedWaits::add(WaitBlock& wait) {
    if (count_ < first_.size())
        first_[count_++] = &wait;
    else
        more_.push_back(&wait);
}

void satisfyWaiters(Object& object) {
    CompletedWaits completed;
    satisfyWaiters(object, completed);
}

void satisfyWaiters(Object& object, CompletedWaits& completed) {
    auto& waiters = object.waiters;
    for (std::size_t i = 0; i < waiters.size();) {
        WaitBlock& wait = *waiters[i];
        if (!wait.byProxy) {
            wait.thread->wake();  // it takes the object itself, or finds it gone
            ++i;
        } else if (tryComplete(wait)) {
            withdraw(wait);  // removes it from `waiters`, so `i` is already the next one
            completed.add(wait);
        } else {
            ++i;
        }
    }
}

}  // namespace kova::sync::detail
