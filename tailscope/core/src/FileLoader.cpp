// File mode's reader. An ANSI file is read in cache-sized chunks into one reused buffer and only
// where each record line starts is kept (the rows read their text back from the file), so loading
// writes little memory. A large one is split at a line start near its middle and the second half
// is scanned by a helper thread while the calling thread scans the first half and hands its
// blocks over as they fill; the helper's blocks follow once the first half is done. A UTF-16
// file is converted piece by piece, on one thread, into text the blocks share.
#include "tailscope/FileLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "RecordScanner.h"
#include "kova/text.h"
#include "kova/unique_fd.h"

namespace tailscope {

namespace {

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on an error.
std::int64_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// A read buffer whose front holds the unfinished line of the text read before; it grows only
// for a line longer than a chunk.
class LineBuffer {
  public:
    // Room for `n` more bytes after the text kept.
    char* room(std::size_t n) {
        if (used_ + n > capacity_) {
            const std::size_t capacity = std::max(capacity_ * 2, used_ + n);
            std::unique_ptr<char[]> bigger(new char[capacity]);  // not zeroed: read before use
            if (used_ > 0) std::memcpy(bigger.get(), data_.get(), used_);
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get() + used_;
    }
    void filled(std::size_t n) { used_ += n; }
    std::string_view text() const { return {data_.get(), used_}; }
    // Drops the first `n` bytes, keeping the rest at the front.
    void consume(std::size_t n) {
        if (n < used_ && n > 0) std::memmove(data_.get(), data_.get() + n, used_ - n);
        used_ -= std::min(n, used_);
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// How the scan of a range ended: at its end; where the text ends (a zero byte, or the file
// cut short); on a read error; or stopped.
enum class RangeEnd { Done, TextEnded, Failed, Stopped };

// Parses the ANSI text in [from, to) of the file; a line left unfinished at the end of the range
// or of the text is its last line. `afterChunk` gets the bytes of each chunk read.
template <typename Stop, typename AfterChunk>
RangeEnd scanRange(int fd, std::uint64_t from, std::uint64_t to, std::size_t firstChunk,
                   std::size_t chunk, RecordScanner& scanner, Stop&& stop,
                   AfterChunk&& afterChunk) {
    LineBuffer buffer;
    RangeEnd end = RangeEnd::Done;
    std::size_t want = firstChunk;
    std::uint64_t textEnd = from;  // the buffer's text ends here in the file
    for (std::uint64_t pos = from; pos < to && end == RangeEnd::Done; want = chunk) {
        if (stop()) return RangeEnd::Stopped;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, to - pos));
        char* const into = buffer.room(n);
        const std::int64_t got = readAt(fd, into, n, pos);
        if (got < 0) return RangeEnd::Failed;
        std::size_t text = static_cast<std::size_t>(got);
        if (const void* zero = std::memchr(into, 0, text)) {
            text = static_cast<std::size_t>(static_cast<const char*>(zero) - into);
            end = RangeEnd::TextEnded;
        }
        if (static_cast<std::size_t>(got) < n) end = RangeEnd::TextEnded;  // cut short meanwhile
        buffer.filled(text);
        textEnd = pos + text;
        buffer.consume(scanner.scanLines(buffer.text(), textEnd - buffer.text().size()));
        pos += static_cast<std::uint64_t>(got);
        afterChunk(static_cast<std::size_t>(got));
    }
    scanner.lastLine(buffer.text(), textEnd - buffer.text().size());
    scanner.flush();
    return end;
}

// Where the second half begins: the start of the first line that begins at or after `half`.
// Also says whether the text ends there instead (a zero byte or the end of the file first).
struct Split {
    std::uint64_t at = 0;
    bool textEnds = false;
    bool failed = false;
};

Split findSplit(int fd, std::uint64_t half, std::uint64_t total, std::size_t chunk) {
    std::vector<char> buffer(chunk);
    for (std::uint64_t pos = half - 1; pos < total;) {
        const std::int64_t got = readAt(fd, buffer.data(), buffer.size(), pos);
        if (got < 0) return {0, false, true};
        if (got == 0) return {pos, true, false};
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            if (buffer[i] == '\n') return {pos + i + 1, false, false};
            if (buffer[i] == '\0') return {pos + i, true, false};
        }
        pos += static_cast<std::uint64_t>(got);
    }
    return {total, true, false};
}

// Its own open file for the helper, so that each half has its own read-ahead; the same file
// even if the name has been replaced since.
kova::fs::UniqueFd reopen(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return kova::fs::UniqueFd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
}

// The helper thread's half: parsed into blocks kept until the first half is handed over.
class SecondHalf {
  public:
    SecondHalf(const std::shared_ptr<const FileText>& text, std::uint64_t from, std::uint64_t to,
               const LoadTuning& tuning, const std::atomic<bool>& cancel)
        : own_(reopen(text->fd())), cancel_(cancel) {
        const int use = own_ ? own_.get() : text->fd();
        thread_ = std::thread([this, text, use, from, to, tuning] {
            try {
                RecordScanner scanner(
                    text,
                    [this](std::unique_ptr<FileRecordBlock> b) { blocks_.push_back(std::move(b)); },
                    tuning.blockBytes);
                end_ = scanRange(
                    use, from, to, tuning.chunk, tuning.chunk, scanner,
                    [this] { return cancel_.load(std::memory_order_relaxed) || stop_.load(); },
                    [this](std::size_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); });
            } catch (...) {
                end_ = RangeEnd::Failed;  // out of memory
            }
        });
    }
    ~SecondHalf() {
        stop();
        finish();
    }
    SecondHalf(const SecondHalf&) = delete;
    SecondHalf& operator=(const SecondHalf&) = delete;

    std::uint64_t bytesRead() const { return bytes_.load(std::memory_order_relaxed); }
    // Stops early: the text ended in the first half.
    void stop() { stop_.store(true); }
    // Joins; then the results below may be read.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    RangeEnd end() const { return end_; }
    std::vector<std::unique_ptr<FileRecordBlock>>& blocks() { return blocks_; }

  private:
    kova::fs::UniqueFd own_;
    const std::atomic<bool>& cancel_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bytes_{0};
    RangeEnd end_ = RangeEnd::Done;
    std::vector<std::unique_ptr<FileRecordBlock>> blocks_;
    std::thread thread_;
};

LoadStatus loadAnsi(const std::shared_ptr<const FileText>& text, const LoadSink& sink,
                    const std::atomic<bool>& cancel, const LoadTuning& tuning) {
    const int fd = text->fd();
    const std::uint64_t total = text->size();
    Split split{total, false, false};
    if (total >= tuning.twoThreadsFrom && total >= 2) {
        const std::uint64_t half = tuning.splitAt > 0 ? std::min(tuning.splitAt, total) : total / 2;
        split = findSplit(fd, half, total, tuning.chunk);
        if (split.failed) return LoadStatus::CannotOpen;
    }
    std::unique_ptr<SecondHalf> second;
    if (!split.textEnds && split.at < total)
        second = std::make_unique<SecondHalf>(text, split.at, total, tuning, cancel);

    std::uint64_t bytes = 0;
    bool first = true;
    RecordScanner scanner(text, sink.block, tuning.blockBytes);
    const RangeEnd end = scanRange(
        fd, 0, split.at, tuning.firstChunk, tuning.chunk, scanner,
        [&] { return cancel.load(std::memory_order_relaxed); },
        [&](std::size_t n) {
            bytes += n;
            if (std::exchange(first, false)) scanner.flush();  // the first rows at once
            if (sink.progress) sink.progress(bytes + (second ? second->bytesRead() : 0), total);
        });
    if (second) {
        if (end != RangeEnd::Done) second->stop();
        second->finish();
        if (second->end() == RangeEnd::Failed) return LoadStatus::CannotOpen;
    }
    if (end == RangeEnd::Failed) return LoadStatus::CannotOpen;
    if (end == RangeEnd::Stopped) return LoadStatus::Cancelled;
    if (second && end == RangeEnd::Done) {
        for (auto& block : second->blocks()) {
            if (cancel.load(std::memory_order_relaxed)) return LoadStatus::Cancelled;
            sink.block(std::move(block));
        }
        if (second->end() == RangeEnd::Stopped) return LoadStatus::Cancelled;
    }
    if (sink.progress) sink.progress(total, total);
    return LoadStatus::Done;
}

LoadStatus loadUtf16(int fd, std::uint64_t total, bool bigEndian, const LoadSink& sink,
                     const std::atomic<bool>& cancel, const LoadTuning& tuning) {
    // At most three bytes of ANSI text (UTF-8) per unit.
    const auto text = std::make_shared<MemoryText>((total / 2) * 3 + 16);
    RecordScanner scanner(text, sink.block, tuning.blockBytes);
    std::string raw;               // bytes read and not yet converted
    std::uint64_t unfinished = 0;  // where the converted text's unfinished line starts
    std::size_t want = tuning.firstChunk;
    bool first = true;
    for (std::uint64_t pos = 2; pos < total; want = tuning.chunk) {
        if (cancel.load(std::memory_order_relaxed)) return LoadStatus::Cancelled;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, total - pos));
        const std::size_t kept = raw.size();
        raw.resize(kept + n);
        const std::int64_t got = readAt(fd, raw.data() + kept, n, pos);
        if (got < 0) return LoadStatus::CannotOpen;
        raw.resize(kept + static_cast<std::size_t>(got));
        pos += static_cast<std::uint64_t>(got);
        const bool atEnd = pos >= total || static_cast<std::size_t>(got) < n;
        // Whole units only, and never the first half of a surrogate pair before the rest is read.
        std::size_t usable = raw.size() & ~std::size_t{1};
        if (!atEnd && usable >= 2) {
            const auto* last = reinterpret_cast<const unsigned char*>(raw.data() + usable - 2);
            const unsigned high = bigEndian ? last[0] : last[1];
            if (high >= 0xD8 && high <= 0xDB) usable -= 2;
        }
        text->append(utf16BytesToAnsi(std::string_view(raw).substr(0, usable), bigEndian));
        raw.erase(0, usable);
        unfinished += scanner.scanLines(text->view(unfinished), unfinished);
        if (std::exchange(first, false)) scanner.flush();
        if (sink.progress) sink.progress(pos, total);
        if (atEnd) break;
    }
    scanner.lastLine(text->view(unfinished), unfinished);
    scanner.flush();
    if (sink.progress) sink.progress(total, total);
    return LoadStatus::Done;
}

}  // namespace

std::string utf16BytesToAnsi(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned hi = bigEndian ? b[2 * i] : b[2 * i + 1];
        const unsigned lo = bigEndian ? b[2 * i + 1] : b[2 * i];
        units[i] = static_cast<char16_t>(hi << 8 | lo);
    }
    return kova::text::utf16ToAnsi(units);
}

LoadStatus loadLogFile(const std::filesystem::path& path, const LoadSink& sink,
                       const std::atomic<bool>& cancel, const LoadTuning& tuning) {
    kova::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return LoadStatus::CannotOpen;
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    unsigned char bom[2] = {0, 0};
    const std::int64_t got = readAt(fd.get(), reinterpret_cast<char*>(bom), 2, 0);
    if (got < 0) return LoadStatus::CannotOpen;
    if (got == 2 && ((bom[0] == 0xFF && bom[1] == 0xFE) || (bom[0] == 0xFE && bom[1] == 0xFF)))
        return loadUtf16(fd.get(), total, bom[0] == 0xFE, sink, cancel, tuning);
    // The rows read their text back from this open file.
    return loadAnsi(std::make_shared<const FileText>(std::move(fd), total), sink, cancel, tuning);
}

FileLoader::FileLoader(std::filesystem::path path, LoadSink sink,
                       std::function<void(LoadStatus)> done, LoadTuning tuning)
    : thread_(
          [this, path = std::move(path), sink = std::move(sink), done = std::move(done), tuning] {
              LoadStatus status = LoadStatus::CannotOpen;
              try {
                  status = loadLogFile(path, sink, cancel_, tuning);
              } catch (...) {
                  status = LoadStatus::CannotOpen;  // out of memory on a huge file
              }
              if (done) done(status);
          }) {}

FileLoader::~FileLoader() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tailscope
