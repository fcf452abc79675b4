// Who is calling: the kernel thread id and process id, cached per thread and per process.
// Not for thread state or registration (see ThreadState.h); these two are plain numbers.
#pragma once

#include <cstdint>

#include "kova/sync/sync.h"

namespace kova::sync::detail {

// The calling thread's kernel id (gettid), without registering the thread anywhere.
ThreadId cachedThreadId() noexcept;

// This process's id; refreshed in a child after fork.
std::uint32_t processId() noexcept;

}  // namespace kova::sync::detail
