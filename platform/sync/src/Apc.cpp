// Queueing APCs to threads by kernel id or Thread handle.
#include <mutex>

#include "Runtime.h"
#include "ThreadState.h"

namespace kova::sync {

bool queueApc(ThreadId thread, std::function<void()> routine) {
    if (!routine) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    detail::ProcessGuard lock;
    detail::ThreadState* target = detail::ThreadState::find(thread);
    if (!target || target->retired) {
        setLastError(err::kInvalidHandle);
        return false;  // `routine` goes after the lock, in the caller's frame
    }
    detail::queueApcLocked(*target, std::move(routine));
    return true;
}

bool queueApc(const Thread& thread, std::function<void()> routine) {
    if (!thread.valid()) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    return queueApc(thread.id(), std::move(routine));
}

}  // namespace kova::sync
