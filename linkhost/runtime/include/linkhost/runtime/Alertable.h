// The server's waits: every one is alertable, so APCs and completion routines queued to the
// waiting thread run inside it; the wait then starts again with its full time-out (a time-out is
// measured from the last APC, not from the first call).
#pragma once

#include <cstdint>

#include "kova/sync/sync.h"

namespace linkhost {

// Sleeps ms milliseconds, running APCs on the way; returns 0.
std::uint32_t AlertableSleep(std::uint32_t ms);

// Returns the final wait result: kWaitObject0, kWaitAbandoned0, kWaitTimeout or kWaitFailed.
std::uint32_t AlertableWait(const kova::sync::Waitable& handle, std::uint32_t ms);

std::uint32_t AlertableWaitMultiple(std::uint32_t count, const kova::sync::Waitable* const* handles,
                                    bool waitAll, std::uint32_t ms);

}  // namespace linkhost
