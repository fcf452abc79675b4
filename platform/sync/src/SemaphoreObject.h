// Semaphore objects: a count between zero and a maximum; each wait takes one.
// Not for the handle class (Semaphore.cpp).
//
// Shared between threads; the core is guarded by the process lock (and the segment lock when
// the object is named).
#pragma once

#include <cstdint>

#include "Object.h"

namespace kova::sync::detail {

class SemaphoreObject : public Object {
  public:
    SemaphoreObject(std::int32_t initialCount, std::int32_t maximumCount,
                    std::unique_ptr<SharedSegment> segment = nullptr);

    static void initCore(ObjectCore& core, std::int32_t initialCount,
                         std::int32_t maximumCount) noexcept;

    bool probe(const ThreadState& waiter) override;
    bool acquire(ThreadState& waiter) override;

    // Adds `count`; fails with 298 when the maximum would be passed (nothing is added).
    // Takes the process lock.
    bool release(std::int32_t count, std::int32_t* previousCount);
};

}  // namespace kova::sync::detail
