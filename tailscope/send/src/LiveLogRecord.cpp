// Field copies of the live record: every text is cut to its field and zero-terminated.
#include "tailscope/LiveLogRecord.h"

#include <cstring>

namespace tailscope {

// Copies at most fieldSize - 1 bytes and zero-fills everything after them, so the field always
// ends in a zero and keeps no bytes from earlier contents; for example, a 25-character text in a
// 20-byte field keeps 19 characters. fieldSize must be at least 1.
void setField(char* field, std::size_t fieldSize, std::string_view text) noexcept {
    const std::size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, fieldSize - n);
}

// The text runs up to the first zero byte, or over the whole field when there is none, so a field
// that arrives unterminated is read without going past its end.
std::string_view fieldText(const char* field, std::size_t fieldSize) noexcept {
    const void* zero = std::memchr(field, 0, fieldSize);
    return {field,
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : fieldSize};
}

// Each field goes through setField, so every field of the result is cut to fit and
// zero-terminated, whatever the lengths of the inputs.
LiveLogRecord makeLiveRecord(std::string_view level, std::string_view date, std::string_view time,
                             std::string_view device, std::string_view message) noexcept {
    LiveLogRecord r;
    setField(r.level, sizeof r.level, level);
    setField(r.date, sizeof r.date, date);
    setField(r.time, sizeof r.time, time);
    setField(r.device, sizeof r.device, device);
    setField(r.message, sizeof r.message, message);
    return r;
}

// Only a payload of exactly the record's size is accepted, so short and long packets give nullopt.
// The bytes are copied into a local record and then rebuilt through fieldText and makeLiveRecord,
// so a field with no terminator loses its last byte; the tests' all-'A' payload comes out with a
// 19-character level.
std::optional<LiveLogRecord> decodeLivePayload(const void* data, std::size_t size) noexcept {
    if (data == nullptr || size != kLiveRecordSize) return std::nullopt;
    LiveLogRecord wire;
    std::memcpy(&wire, data, sizeof wire);
    return makeLiveRecord(
        fieldText(wire.level, sizeof wire.level), fieldText(wire.date, sizeof wire.date),
        fieldText(wire.time, sizeof wire.time), fieldText(wire.device, sizeof wire.device),
        fieldText(wire.message, sizeof wire.message));
}

}  // namespace tailscope
