// The record-line rule, written as the rule reads: positions 4 and 7 '-', 10 ' ', 14 and 17 ':';
// then the space-separated runs time, device name and level word, then the message.
#include "tailscope/LogLineParser.h"

namespace tailscope {

namespace {

std::size_t skipSpaces(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// The run of non-space characters at `i` (the rest of the line when there is no space). A line
// end ends a run too, so a header line's level word never takes the carriage return.
std::string_view takeRun(std::string_view s, std::size_t* i) {
    const std::size_t start = *i;
    while (*i < s.size() && s[*i] != ' ' && s[*i] != '\r') ++*i;
    return s.substr(start, *i - start);
}

std::string_view cut(std::string_view s, std::size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

}  // namespace

std::optional<ParsedLine> parseLogLine(std::string_view line) noexcept {
    if (line.size() < 18 || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[14] != ':' || line[17] != ':')
        return std::nullopt;
    ParsedLine p;
    p.date = line.substr(0, 10);
    std::size_t i = skipSpaces(line, 10);
    p.time = cut(takeRun(line, &i), kFieldChars);
    i = skipSpaces(line, i);
    p.device = cut(takeRun(line, &i), kFieldChars);
    i = skipSpaces(line, i);
    p.level = cut(takeRun(line, &i), kFieldChars);
    i = skipSpaces(line, i);
    // No message: a header line of a binary record (ends in CR), or a line cut short.
    if (i >= line.size() || line[i] == '\r') return std::nullopt;
    std::string_view message = line.substr(i);
    if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
    p.message = cut(message, kFileMessageChars);
    return p;
}

}  // namespace tailscope
