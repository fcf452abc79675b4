// Log line formats: date, time, device, level word and data separated by two spaces.
#include "LogRecord.h"

namespace annalist {
namespace {

constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kLineEnd = "\r\n";

std::size_t headerSize(const LogRecord& r) {
    return r.date.size() + r.time.size() + r.device.size() + levelWord(r.priority).size() +
           4 * kSeparator.size();
}

}  // namespace

std::string_view levelWord(int priority) {
    switch (priority) {
        case 0:
            return "ERROR  ";
        case 2:
            return "WARNING";
        default:
            return "INFO   ";
    }
}

void LogRecord::stamp(const LocalTime& when) {
    // Records come many to the second: the texts of the last moment stamped on this thread
    // are kept for the next record.
    struct Stamp {
        LocalTime when;
        std::string date;
        std::string time;
    };
    thread_local Stamp last{LocalTime{-1}, {}, {}};
    if (when != last.when) {
        last.date = dateText(when);
        last.time = timeText(when);
        last.when = when;
    }
    date = last.date;
    time = last.time;
}

std::size_t LogRecord::formattedSize() const {
    if (raw) return data.size() + kLineEnd.size();
    // One line end either way: after a text record's data, or after a binary record's header
    // (its dump's lines end themselves).
    return headerSize(*this) + data.size() + kLineEnd.size();
}

void LogRecord::appendFormatted(std::string& out) const {
    if (raw) {
        out += data;
        out += kLineEnd;
        return;
    }
    out += date;
    out += kSeparator;
    out += time;
    out += kSeparator;
    out += device;
    out += kSeparator;
    out += levelWord(priority);
    out += kSeparator;
    if (binary) {
        out += kLineEnd;
        out += data;
    } else {
        out += data;
        out += kLineEnd;
    }
}

}  // namespace annalist
