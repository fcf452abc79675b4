// Reading records back from their text.
#include "tailscope/FileRecordBlock.h"

namespace tailscope {

// A line that does not parse as a record gives all-empty texts.
RecordTexts recordTexts(std::string_view line) noexcept {
    const auto p = parseLogLine(line);
    if (!p) return {};
    return {p->date, p->time, p->device, p->level, p->message};
}

std::optional<std::string_view> FileRecordBlock::line(std::size_t i, LineReader& reader,
                                                      RecordCursor& cursor) const {
    if (i >= count_) return std::nullopt;
    // Starts from the checkpoint of the stride holding `i`: `at` is `i` rounded down to a multiple
    // of kStride, and the checkpoint's offset is relative to `base_`.
    std::size_t at = i / kStride * kStride;
    std::uint64_t offset = base_ + checkpoints_[i / kStride];
    // When the last line this block returned lies after that checkpoint but not past `i`, the walk
    // resumes from it, so reading rows in order costs one line per step rather than a walk from
    // the checkpoint each time.
    if (cursor.block == this && cursor.index <= i && cursor.index > at) {
        at = cursor.index;
        offset = cursor.offset;
    }
    const std::uint64_t last = lastOffset();
    while (offset <= last) {
        const auto l = reader.lineAt(*text_, offset);
        if (!l) break;
        // Only lines that parse count as records; other lines are stepped over without advancing
        // `at`.
        if (parseLogLine(*l)) {
            if (at == i) {
                cursor = {this, i, offset};
                return l;
            }
            ++at;
        }
        // The +1 steps over the line feed that lineAt leaves off.
        offset += l->size() + 1;
    }
    return std::nullopt;  // the text changed since loading
}

void FileRecordBlock::forEachRecord(
    LineReader& reader, const std::function<void(std::size_t, const RecordTexts&)>& fn) const {
    std::size_t i = 0;
    const std::uint64_t last = lastOffset();
    for (std::uint64_t offset = base_; i < count_ && offset <= last;) {
        const auto l = reader.lineAt(*text_, offset);
        if (!l) break;
        if (const auto p = parseLogLine(*l))
            fn(i++, {p->date, p->time, p->device, p->level, p->message});
        offset += l->size() + 1;
    }
    // Records the text no longer holds get empty texts, so `fn` is still called once for each
    // index below count_.
    for (; i < count_; ++i) fn(i, {});
}

}  // namespace tailscope
