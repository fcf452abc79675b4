// libFuzzer target of what the log viewer reads from outside: lines of log files and live record
// payloads. A parsed line's parts must lie inside the line, in order, and fit their fields; a
// decoded payload's fields must be zero-terminated, and building a record from them and decoding
// it again must give the same texts.
//
// Input: the whole input is split into lines (at LF) for the line parser, and also decoded as a
// live payload when it is exactly one record long.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tailscope/LiveLogRecord.h"
#include "tailscope/LogLineParser.h"

namespace {

void checkPart(std::string_view line, std::string_view part, const char*& after,
               std::size_t limit) {
    if (part.size() > limit) std::abort();
    if (part.empty()) return;
    if (part.data() < line.data() || part.data() + part.size() > line.data() + line.size())
        std::abort();
    if (part.data() < after) std::abort();  // the parts come in line order
    after = part.data() + part.size();
}

void checkLine(std::string_view line) {
    const auto parsed = tailscope::parseLogLine(line);
    if (!parsed) return;
    const char* after = line.data();
    checkPart(line, parsed->date, after, tailscope::kFieldChars);
    checkPart(line, parsed->time, after, tailscope::kFieldChars);
    checkPart(line, parsed->device, after, tailscope::kFieldChars);
    checkPart(line, parsed->level, after, tailscope::kFieldChars);
    checkPart(line, parsed->message, after, tailscope::kFileMessageChars);
    if (parsed->date.empty() || parsed->time.empty()) std::abort();
}

template <std::size_t N>
std::string_view text(const char (&field)[N]) {
    if (std::memchr(field, 0, N) == nullptr) std::abort();  // always terminated
    return tailscope::fieldText(field, N);
}

void checkPayload(const std::uint8_t* data, std::size_t size) {
    const auto record = tailscope::decodeLivePayload(data, size);
    if (record.has_value() != (size == tailscope::kLiveRecordSize)) std::abort();
    if (!record) return;
    const auto again =
        tailscope::makeLiveRecord(text(record->level), text(record->date), text(record->time),
                                  text(record->device), text(record->message));
    const auto decoded = tailscope::decodeLivePayload(&again, sizeof again);
    if (!decoded || text(decoded->level) != text(record->level) ||
        text(decoded->date) != text(record->date) || text(decoded->time) != text(record->time) ||
        text(decoded->device) != text(record->device) ||
        text(decoded->message) != text(record->message))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        checkLine(input.substr(start, end - start));
        start = end + 1;
    }
    checkPayload(data, size);
    // A payload of any size: the record-sized prefix of a longer input, too.
    if (size > tailscope::kLiveRecordSize) checkPayload(data, tailscope::kLiveRecordSize);
    return 0;
}
