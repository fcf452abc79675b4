// Local time for trace records and date arithmetic for the daily log.
#include "linkhost/runtime/LocalTime.h"

#include <time.h>

namespace linkhost {
namespace {

LogDate dateOf(const struct tm& t) {
    return LogDate::Make(static_cast<unsigned>(t.tm_year + 1900),
                         static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
}

}  // namespace

void GetLocalTime(SystemTime& time) {
    struct Cache {
        time_t second = -1;
        struct tm calendar {};
    };
    thread_local Cache cache;
    // The coarse clock is what the system's own local-time call offers too: a few milliseconds
    // of resolution, at a fraction of the precise clock's cost.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec != cache.second) {
        ::localtime_r(&now.tv_sec, &cache.calendar);
        cache.second = now.tv_sec;
    }
    const struct tm& t = cache.calendar;
    time.year = static_cast<std::uint16_t>(t.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(t.tm_mon + 1);
    time.dayOfWeek = static_cast<std::uint16_t>(t.tm_wday);
    time.day = static_cast<std::uint16_t>(t.tm_mday);
    time.hour = static_cast<std::uint16_t>(t.tm_hour);
    time.minute = static_cast<std::uint16_t>(t.tm_min);
    time.second = static_cast<std::uint16_t>(t.tm_sec);
    time.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

LogDate LogDate::Today() {
    const time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    return dateOf(t);
}

// Counted on the calendar at noon rather than as n × 86,400 s from midnight, so a day of 23 or
// 25 hours (daylight saving) cannot move the result by one.
LogDate LogDate::AddDays(int n) const {
    struct tm t {};
    t.tm_year = static_cast<int>(Year()) - 1900;
    t.tm_mon = static_cast<int>(Month()) - 1;
    t.tm_mday = static_cast<int>(Day()) + n;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    if (::mktime(&t) == static_cast<time_t>(-1)) return *this;
    return dateOf(t);
}

}  // namespace linkhost
