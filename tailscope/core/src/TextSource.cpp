// Reading text back: pread on the file (bounded by its size at opening and its first zero byte),
// memcpy from converted text, and the line window.
#include "tailscope/TextSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tailscope {

std::size_t FileText::read(std::uint64_t offset, char* out, std::size_t n) const {
    if (offset >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_.get(), out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // cut short since it was opened, or unreadable: the text ends here
        got += static_cast<std::size_t>(r);
    }
    if (const void* zero = std::memchr(out, 0, got))
        got = static_cast<std::size_t>(static_cast<const char*>(zero) - out);
    return got;
}

void MemoryText::append(std::string_view text) {
    if (text.empty()) return;
    const std::size_t at = size_.load(std::memory_order_relaxed);
    if (text.size() > bytes_.capacity() - at) throw std::length_error("converted text full");
    std::memcpy(bytes_.data() + at, text.data(), text.size());
    size_.store(at + text.size(), std::memory_order_release);
}

std::size_t MemoryText::read(std::uint64_t offset, char* out, std::size_t n) const {
    const std::size_t size = size_.load(std::memory_order_acquire);
    if (offset >= size) return 0;
    n = std::min<std::size_t>(n, size - static_cast<std::size_t>(offset));
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
}

std::optional<std::string_view> LineReader::lineAt(const TextSource& text, std::uint64_t offset) {
    // A whole line in the window is still that line; a line cut by the window's end is read
    // again, as text held in memory may have grown since.
    if (source_ == &text && offset >= start_ && offset < start_ + have_) {
        const std::size_t from = static_cast<std::size_t>(offset - start_);
        const char* p = buffer_.data() + from;
        if (const void* nl = std::memchr(p, '\n', have_ - from))
            return std::string_view(p, static_cast<std::size_t>(static_cast<const char*>(nl) - p));
    }
    // Read a window from the line's start, larger until it holds the whole line.
    source_ = &text;
    start_ = offset;
    std::size_t want = window_;
    for (;;) {
        if (buffer_.size() < want) buffer_.resize(want);
        have_ = text.read(offset, buffer_.data(), want);
        if (have_ == 0) return std::nullopt;
        if (const void* nl = std::memchr(buffer_.data(), '\n', have_))
            return std::string_view(
                buffer_.data(),
                static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data()));
        if (have_ < want) return std::string_view(buffer_.data(), have_);  // the text's last line
        want *= 2;
    }
}

}  // namespace tailscope
