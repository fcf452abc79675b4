// The live record a program sends to a running viewer: five zero-terminated text fields at fixed
// offsets, 1,105 bytes in all. Shared by the sender library and the viewer; nothing here does I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tailscope {

struct LiveLogRecord {
    char level[20];
    char date[20];
    char time[20];
    char device[20];
    char message[1025];
};
static_assert(sizeof(LiveLogRecord) == 1105, "the wire layout is 1,105 bytes");

inline constexpr std::size_t kLiveRecordSize = sizeof(LiveLogRecord);

// Copies `text` into a field, cut to the field's size - 1 and always zero-terminated.
void setField(char* field, std::size_t fieldSize, std::string_view text) noexcept;

// Text of a field up to its first zero byte, never past the field.
std::string_view fieldText(const char* field, std::size_t fieldSize) noexcept;

// Builds a record; each text is cut to fit its field.
LiveLogRecord makeLiveRecord(std::string_view level, std::string_view date, std::string_view time,
                             std::string_view device, std::string_view message) noexcept;

// A received payload: exactly 1,105 bytes, or nothing. Each field is read up to its first zero
// within the field; a field without one is cut so that it ends in one.
std::optional<LiveLogRecord> decodeLivePayload(const void* data, std::size_t size) noexcept;

}  // namespace tailscope
