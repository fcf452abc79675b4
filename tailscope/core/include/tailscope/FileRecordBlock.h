// Records of a log file, kept as compactly as the list needs them: where each record line starts
// in the text, 4 bytes per record. The texts of a record are read back and parsed when the record
// is shown, filtered or printed; the text stays in the file (or, converted from UTF-16, in one
// buffer shared by the blocks of that file).
// One block is filled by a loader thread and then handed over whole; it is never shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tailscope/LogLineParser.h"
#include "tailscope/TextSource.h"

namespace tailscope {

struct RecordTexts {
    std::string_view date;
    std::string_view time;
    std::string_view device;
    std::string_view level;
    std::string_view message;
};

// The texts of a record line; all empty when `line` is not one (the file changed since loading).
RecordTexts recordTexts(std::string_view line) noexcept;

class FileRecordBlock {
  public:
    // Records from `base` on in `text`, each within 4 GiB of it.
    FileRecordBlock(std::shared_ptr<const TextSource> text, std::uint64_t base)
        : text_(std::move(text)), base_(base) {}

    static constexpr std::uint64_t kMaxSpan = UINT32_MAX;
    bool fits(std::uint64_t lineOffset) const { return lineOffset - base_ <= kMaxSpan; }
    // The record line starting at `lineOffset` (at or after the last one; fits() is true).
    void add(std::uint64_t lineOffset) {
        offsets_.push_back(static_cast<std::uint32_t>(lineOffset - base_));
    }
    void reserve(std::size_t records) { offsets_.reserve(records); }

    std::size_t size() const { return offsets_.size(); }
    std::uint64_t lineOffset(std::size_t i) const { return base_ + offsets_[i]; }
    const TextSource& text() const { return *text_; }
    // The record's line through `reader` (valid until its next use).
    std::string_view line(std::size_t i, LineReader& reader) const {
        return reader.lineAt(*text_, lineOffset(i));
    }
    // Calls `fn` with each record in order, reading the text through `reader`.
    void forEachRecord(LineReader& reader,
                       const std::function<void(std::size_t, const RecordTexts&)>& fn) const;
    // Bytes of the index in use, for the memory figures (reserved room never written takes no
    // memory; the text is counted once per file).
    std::size_t memoryBytes() const { return offsets_.size() * sizeof(std::uint32_t); }

  private:
    std::shared_ptr<const TextSource> text_;
    std::uint64_t base_;
    std::vector<std::uint32_t> offsets_;
};

}  // namespace tailscope
