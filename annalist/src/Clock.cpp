// The system clock and the date and time texts of log lines and file names.
#include "Clock.h"

#include <cstdio>
#include <ctime>

namespace annalist {

std::string dateText(const LocalTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

std::string timeText(const LocalTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

LocalTime localTimeOf(long long secondsSinceEpoch) {
    const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    localtime_r(&when, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

LocalTime SystemClock::now() const {
    // Broken down once a second per thread: the C library's conversion takes a process-wide
    // lock, which every server thread would otherwise take for every record.
    thread_local std::time_t cachedSecond = -1;
    thread_local LocalTime cached;
    const std::time_t second = std::time(nullptr);
    if (second != cachedSecond) {
        cached = localTimeOf(static_cast<long long>(second));
        cachedSecond = second;
    }
    return cached;
}

}  // namespace annalist
