// The clock the log server asks for the local date and time: record stamps, file dates, the
// hour rule. Tests put a clock of their own in its place; nothing here measures intervals.
#pragma once

#include <string>

namespace annalist {

// One moment of local time, broken down as the log lines print it.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;   // 0 to 23
    int minute = 0;
    int second = 0;

    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// "%04d-%02d-%02d": the 10 characters of a log line's date and of a file name's date.
std::string dateText(const LocalTime& t);
// "%02d:%02d:%02d": the 8 characters of a log line's time.
std::string timeText(const LocalTime& t);

// Shared by every thread of the server: implementations must be thread-safe.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime now() const = 0;
};

// The system's local time.
class SystemClock final : public Clock {
  public:
    LocalTime now() const override;
};

// The local time of a moment given in seconds since the epoch (a file's birth time).
LocalTime localTimeOf(long long secondsSinceEpoch);

}  // namespace annalist
