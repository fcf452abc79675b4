// The system's local time for the aging tests.
#include "vr31bench/AgingClock.h"

namespace vr31bench {

std::tm CSystemClock::localNow() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace vr31bench
