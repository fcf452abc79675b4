// The local date and time the aging tests stamp their log lines and name their log files with.
// Injected, so that a test moves the clock past midnight instead of waiting for it.
#pragma once

#include <ctime>

namespace vr31bench {

class IAgingClock {
  public:
    virtual ~IAgingClock() = default;
    // Called from the aging workers: implementations are thread-safe.
    virtual std::tm localNow() const = 0;
};

// The system's local time.
class CSystemClock : public IAgingClock {
  public:
    std::tm localNow() const override;
};

}  // namespace vr31bench
