// Alertable waits that restart after every APC.
#include "linkhost/runtime/Alertable.h"

#include <span>

namespace linkhost {

using kova::sync::kWaitIoCompletion;

// Each APC that ends the sleep starts a new one for the full ms, so while APCs keep arriving the
// total sleep can run longer than ms. The result is always 0.
std::uint32_t AlertableSleep(std::uint32_t ms) {
    while (kova::sync::sleepEx(ms, true) == kWaitIoCompletion) {
    }
    return 0;
}

std::uint32_t AlertableWait(const kova::sync::Waitable& handle, std::uint32_t ms) {
    std::uint32_t result;
    do {
        // The time-out starts afresh after every APC, so the result returned is never
        // kWaitIoCompletion.
        result = kova::sync::waitForSingle(handle, ms, true);
    } while (result == kWaitIoCompletion);
    return result;
}

std::uint32_t AlertableWaitMultiple(std::uint32_t count, const kova::sync::Waitable* const* handles,
                                    bool waitAll, std::uint32_t ms) {
    const std::span<const kova::sync::Waitable* const> objects(handles, count);
    std::uint32_t result;
    do {
        result = kova::sync::waitForMultiple(objects, waitAll, ms, true);
    } while (result == kWaitIoCompletion);
    return result;
}

}  // namespace linkhost
