// Records of a log file, kept as compactly as the list needs them: their count and where every
// 32nd record line starts in the text, 4 bytes for 32 records. The texts of a record are read
// back and parsed when the record is shown, filtered or printed; the text stays in the file (or,
// converted from UTF-16, in one buffer shared by the blocks of that file).
// One block is filled by a loader thread and then handed over whole; it is never shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

class FileRecordBlock;

// Where the last record looked up was found, so that reading rows in order walks on from there.
struct RecordCursor {
    const FileRecordBlock* block = nullptr;
    std::size_t index = 0;
    std::uint64_t offset = 0;
};

class FileRecordBlock {
  public:
    // Where every 32nd record starts is kept; a record between is found by walking the lines from
    // there with the record-line rule, which is what loading did.
    static constexpr std::size_t kStride = 32;

    // Records from `base` on in `text` (the first one starts there), each within 4 GiB of it.
    FileRecordBlock(std::shared_ptr<const TextSource> text, std::uint64_t base)
        : text_(std::move(text)), base_(base) {}

    static constexpr std::uint64_t kMaxSpan = UINT32_MAX;
    bool fits(std::uint64_t lineOffset) const { return lineOffset - base_ <= kMaxSpan; }
    // The record line starting at `lineOffset` (after the last one; fits() is true).
    void add(std::uint64_t lineOffset) {
        last_ = static_cast<std::uint32_t>(lineOffset - base_);
        if (count_++ % kStride == 0) checkpoints_.push_back(last_);
    }
    void reserve(std::size_t records) { checkpoints_.reserve(records / kStride + 1); }

    std::size_t size() const { return count_; }
    std::uint64_t firstOffset() const { return base_; }
    std::uint64_t lastOffset() const { return base_ + last_; }
    const TextSource& text() const { return *text_; }
    // Record i's line through `reader` (valid until its next use), walking on from `cursor` when
    // it is nearer; nothing when the text no longer holds it.
    std::optional<std::string_view> line(std::size_t i, LineReader& reader,
                                         RecordCursor& cursor) const;
    // Calls `fn` with each record in order, reading the text through `reader` (empty texts for
    // records the text no longer holds).
    void forEachRecord(LineReader& reader,
                       const std::function<void(std::size_t, const RecordTexts&)>& fn) const;
    // Bytes of the index in use, for the memory figures (reserved room never written takes no
    // memory; the text is counted once per file).
    std::size_t memoryBytes() const { return checkpoints_.size() * sizeof(std::uint32_t); }

  private:
    std::shared_ptr<const TextSource> text_;
    std::uint64_t base_;
    std::size_t count_ = 0;
    std::uint32_t last_ = 0;  // where the last record starts, from base_
    std::vector<std::uint32_t> checkpoints_;
};

}  // namespace tailscope
