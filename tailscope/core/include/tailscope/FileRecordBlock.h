// Records of a log file, kept as compactly as the list needs them: the five texts of each record
// back to back in one text arena, and 16 bytes of offsets and lengths per record.
// One block is filled by the loader thread and then handed over whole; it is never shared.
// Both live in their own mappings (MappedArray), so a block of a huge file grows without copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tailscope/LogLineParser.h"
#include "tailscope/MappedArray.h"

namespace tailscope {

struct RecordTexts {
    std::string_view date;
    std::string_view time;
    std::string_view device;
    std::string_view level;
    std::string_view message;
};

class FileRecordBlock {
  public:
    void add(const ParsedLine& line);
    std::size_t size() const { return index_.size(); }
    RecordTexts at(std::size_t i) const;
    // Bytes held, for the memory figures.
    std::size_t memoryBytes() const { return text_.usedBytes() + index_.usedBytes(); }
    void reserve(std::size_t records, std::size_t textBytes) {
        index_.reserve(records);
        text_.reserve(textBytes);
    }

  private:
    // The date is always 10 characters; the other lengths fit their fields (19, 19, 19, 1,022).
    struct Entry {
        std::uint64_t offset;
        std::uint8_t dateLen;
        std::uint8_t timeLen;
        std::uint8_t deviceLen;
        std::uint8_t levelLen;
        std::uint16_t messageLen;
    };
    static_assert(sizeof(Entry) == 16);

    MappedArray<char> text_;
    MappedArray<Entry> index_;
};

}  // namespace tailscope
