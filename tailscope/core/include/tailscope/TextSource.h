// Where the records of a loaded file are read back from when they are shown, filtered or printed:
// the file itself for ANSI text (the viewer keeps it open and holds only where each record line
// starts), or the text converted from a UTF-16 file. Reads may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kova/unique_fd.h"
#include "tailscope/MappedBytes.h"

namespace tailscope {

class TextSource {
  public:
    virtual ~TextSource() = default;
    // Copies up to `n` bytes of text at `offset` to `out`; fewer where the text ends.
    virtual std::size_t read(std::uint64_t offset, char* out, std::size_t n) const = 0;
    // Bytes of memory the text takes (none for a file).
    virtual std::size_t memoryBytes() const { return 0; }
};

// ANSI text in a file, as it was when opened: it ends at the size the file had then, or at its
// first zero byte. What was appended since is not read; where the file was cut short since, the
// text ends early and the rows there show empty.
class FileText final : public TextSource {
  public:
    FileText(kova::fs::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }
    std::size_t read(std::uint64_t offset, char* out, std::size_t n) const override;

  private:
    kova::fs::UniqueFd fd_;
    std::uint64_t size_;
};

// Text held in memory: what was converted from a UTF-16 file. One thread appends while others
// read what was appended before (the blocks that refer to it are handed over after it is
// written); the room is reserved at once, so the text never moves.
class MemoryText final : public TextSource {
  public:
    explicit MemoryText(std::size_t capacity) { bytes_.reserve(capacity); }
    // Appends `text`; throws std::length_error beyond the capacity given.
    void append(std::string_view text);
    std::uint64_t size() const { return size_.load(std::memory_order_acquire); }
    // The text from `offset` to its end, for the thread that appends.
    std::string_view view(std::uint64_t offset) const {
        return {bytes_.data() + offset, static_cast<std::size_t>(size() - offset)};
    }
    std::size_t read(std::uint64_t offset, char* out, std::size_t n) const override;
    std::size_t memoryBytes() const override { return size(); }

  private:
    MappedBytes bytes_;
    std::atomic<std::size_t> size_{0};
};

// Reads lines back from a text through a window, so that reading records in order costs one read
// per window rather than one per line.
class LineReader {
  public:
    explicit LineReader(std::size_t window = 64 * 1024) : window_(window) {}
    // The line at `offset`, without its line feed, valid until the next call; nothing where the
    // text ends.
    std::optional<std::string_view> lineAt(const TextSource& text, std::uint64_t offset);
    // Drops the window (before the text it was read from goes away).
    void forget() {
        source_ = nullptr;
        have_ = 0;
    }

  private:
    std::size_t window_;
    const TextSource* source_ = nullptr;
    std::uint64_t start_ = 0;
    std::size_t have_ = 0;
    std::string buffer_;
};

}  // namespace tailscope
