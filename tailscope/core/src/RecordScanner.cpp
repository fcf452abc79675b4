// The line loop of file loading: memchr finds each line feed; the record-line rule rejects most
// other lines at its first fixed-position checks.
#include "RecordScanner.h"

#include <cstring>

namespace tailscope {

RecordScanner::RecordScanner(std::shared_ptr<const TextSource> text, Emit emit,
                             std::size_t blockBytes)
    : text_(std::move(text)), emit_(std::move(emit)), blockBytes_(blockBytes) {}

void RecordScanner::add(std::uint64_t offset) {
    if (block_ && !block_->fits(offset)) flush();
    if (!block_) {
        block_ = std::make_unique<FileRecordBlock>(text_, offset);
        // Address space only until written; a record line takes 40 bytes at the very least.
        block_->reserve(blockBytes_ / 40 + 16);
    }
    block_->add(offset);
}

std::size_t RecordScanner::scanLines(std::string_view text, std::uint64_t offset) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (nl == nullptr) break;
        addLine(std::string_view(p, static_cast<std::size_t>(nl - p)),
                offset + static_cast<std::uint64_t>(p - begin));
        p = nl + 1;
    }
    if (block_ && offset + text.size() - block_->firstOffset() >= blockBytes_) flush();
    return static_cast<std::size_t>(p - begin);
}

void RecordScanner::lastLine(std::string_view line, std::uint64_t offset) {
    if (!line.empty()) addLine(line, offset);
}

void RecordScanner::flush() {
    if (block_ && block_->size() > 0) emit_(std::move(block_));
    block_.reset();
}

}  // namespace tailscope
