// The record-line rule of the viewer's file mode: which text lines of a log file are records and
// how a record line splits into date, time, device name, level word and message.
// Not here: reading or decoding files (FileLoader) or keeping the records (FileRecordBlock).
#pragma once

#include <optional>
#include <string_view>

namespace tailscope {

// The parts of one record line, pointing into the line. Each is cut to fit its field of the live
// record (19 characters; the message 1,022).
struct ParsedLine {
    std::string_view date;
    std::string_view time;
    std::string_view device;
    std::string_view level;
    std::string_view message;
};

inline constexpr std::size_t kFieldChars = 19;
inline constexpr std::size_t kFileMessageChars = 1022;

// `line` is one line without its line feed (a carriage return before it may remain). Returns the
// record, or nothing for a line that is not a record line: not of the form date, two spaces,
// time; or without a message (the header line of a binary record ends after the level word).
std::optional<ParsedLine> parseLogLine(std::string_view line) noexcept;

}  // namespace tailscope
