// The local date and time of a trace record, in the shape of a Windows SYSTEMTIME, and the
// calendar date arithmetic of the daily log. Not a general time library.
#pragma once

#include <cstdint>

namespace linkhost {

struct SystemTime {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t dayOfWeek;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};

// The current local time. Cheap: the calendar conversion is redone once a second per thread.
void GetLocalTime(SystemTime& time);

// A calendar date read as one number (year in the high half, month in bits 8 to 15, day in
// bits 0 to 7), so comparing numbers compares dates.
struct LogDate {
    std::uint32_t value = 0;

    static LogDate Make(unsigned year, unsigned month, unsigned day) {
        return LogDate{(year << 16) | ((month & 0xFF) << 8) | (day & 0xFF)};
    }
    static LogDate Of(const SystemTime& time) { return Make(time.year, time.month, time.day); }
    // Today, from the C run time's local time.
    static LogDate Today();

    unsigned Year() const { return value >> 16; }
    unsigned Month() const { return (value >> 8) & 0xFF; }
    unsigned Day() const { return value & 0xFF; }

    // The date n days later (earlier for negative n).
    LogDate AddDays(int n) const;

    friend bool operator==(LogDate a, LogDate b) { return a.value == b.value; }
    friend bool operator<(LogDate a, LogDate b) { return a.value < b.value; }
};

}  // namespace linkhost
