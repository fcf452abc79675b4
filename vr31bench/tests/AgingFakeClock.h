// A clock the test sets, for the aging logs' dates.
#pragma once

#include <ctime>
#include <mutex>

#include "vr31bench/AgingClock.h"

namespace vr31bench::testing {

// Only the date and time fields are set. Weekday, day of year and the DST flag stay zero, since
// mktime is never called.
inline std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// localNow returns whatever time the test last set, so a test can cross midnight without waiting.
class CFakeClock : public IAgingClock {
  public:
    explicit CFakeClock(const std::tm& now) : now_(now) {}
    std::tm localNow() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(const std::tm& now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

  private:
    // mutable so that the const localNow can lock it. set and localNow may run on different
    // threads.
    mutable std::mutex mutex_;
    std::tm now_;
};

}  // namespace vr31bench::testing
