// File mode's reader: chunks of the file are split into lines with memchr and each record line is
// copied into the chunk's block; a line cut by a chunk boundary is carried to the next chunk.
#include "tailscope/FileLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kova/text.h"
#include "kova/unique_fd.h"

namespace tailscope {

namespace {

// The first chunk is small so the first rows show at once; later chunks are large for speed.
constexpr std::size_t kFirstChunk = 256 * 1024;
constexpr std::size_t kChunk = 8 * 1024 * 1024;

class LineSplitter {
  public:
    explicit LineSplitter(const LoadSink& sink) : sink_(sink) {}

    // Parses the complete lines of `data`; the tail without a line feed waits for more text.
    void feed(std::string_view data) {
        auto block = std::make_unique<FileRecordBlock>();
        block->reserve(data.size() / 64, data.size() + carry_.size());
        const char* p = data.data();
        const char* end = p + data.size();
        if (!carry_.empty()) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (nl == nullptr) {
                carry_.append(p, end);
                sink_.block(std::move(block));
                return;
            }
            carry_.append(p, nl);
            addLine(*block, carry_);
            carry_.clear();
            p = nl + 1;
        }
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (nl == nullptr) {
                carry_.assign(p, end);
                break;
            }
            addLine(*block, std::string_view(p, nl - p));
            p = nl + 1;
        }
        sink_.block(std::move(block));
    }

    // The last line of a file without a final line feed.
    void finish() {
        if (carry_.empty()) return;
        auto block = std::make_unique<FileRecordBlock>();
        addLine(*block, carry_);
        carry_.clear();
        sink_.block(std::move(block));
    }

  private:
    static void addLine(FileRecordBlock& block, std::string_view line) {
        if (auto parsed = parseLogLine(line)) block.add(*parsed);
    }

    const LoadSink& sink_;
    std::string carry_;
};

bool readFully(int fd, char* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::read(fd, buffer + *got, size - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

LoadStatus loadUtf16(int fd, std::uint64_t total, bool bigEndian, const LoadSink& sink,
                     const std::atomic<bool>& cancel, LineSplitter& lines) {
    std::string bytes(total >= 2 ? total - 2 : 0, '\0');
    std::size_t got = 0;
    if (!readFully(fd, bytes.data(), bytes.size(), &got)) return LoadStatus::CannotOpen;
    bytes.resize(got & ~std::size_t{1});
    // Convert in pieces so a long file still shows its first rows early; a piece never ends
    // between the two halves of a surrogate pair.
    std::size_t pos = 0;
    std::size_t piece = kFirstChunk;
    while (pos < bytes.size()) {
        if (cancel.load(std::memory_order_relaxed)) return LoadStatus::Cancelled;
        std::size_t n = std::min(piece, bytes.size() - pos);
        if (pos + n < bytes.size()) {
            const auto* last = reinterpret_cast<const unsigned char*>(bytes.data() + pos + n - 2);
            const unsigned high = bigEndian ? last[0] : last[1];
            if (high >= 0xD8 && high <= 0xDB) n -= 2;
        }
        lines.feed(utf16BytesToAnsi(std::string_view(bytes).substr(pos, n), bigEndian));
        pos += n;
        piece = kChunk;
        if (sink.progress) sink.progress(pos + 2, total);
    }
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
                       const std::atomic<bool>& cancel) {
    kova::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return LoadStatus::CannotOpen;
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    LineSplitter lines(sink);
    // Not zeroed: every byte used is read first.
    const std::unique_ptr<char[]> storage(new char[kChunk]);
    char* const buffer = storage.get();
    std::size_t got = 0;
    if (!readFully(fd.get(), buffer, 2, &got)) return LoadStatus::CannotOpen;
    const auto* bom = reinterpret_cast<const unsigned char*>(buffer);
    if (got == 2 && ((bom[0] == 0xFF && bom[1] == 0xFE) || (bom[0] == 0xFE && bom[1] == 0xFF))) {
        const LoadStatus s = loadUtf16(fd.get(), total, bom[0] == 0xFE, sink, cancel, lines);
        if (s == LoadStatus::Done) lines.finish();
        return s;
    }

    // ANSI text: the two bytes already read start the first chunk; a zero byte ends the text.
    std::size_t have = got;
    std::uint64_t done = 0;
    std::size_t want = kFirstChunk;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) return LoadStatus::Cancelled;
        std::size_t more = 0;
        if (!readFully(fd.get(), buffer + have, want - have, &more)) return LoadStatus::CannotOpen;
        have += more;
        done += have;
        const bool atEnd = have < want;
        const void* zero = std::memchr(buffer, 0, have);
        const std::size_t textLen =
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : have;
        lines.feed(std::string_view(buffer, textLen));
        if (sink.progress) sink.progress(zero ? total : done, total);
        if (zero || atEnd) break;
        have = 0;
        want = kChunk;
    }
    lines.finish();
    return LoadStatus::Done;
}

FileLoader::FileLoader(std::filesystem::path path, LoadSink sink,
                       std::function<void(LoadStatus)> done)
    : thread_([this, path = std::move(path), sink = std::move(sink), done = std::move(done)] {
          LoadStatus status = LoadStatus::CannotOpen;
          try {
              status = loadLogFile(path, sink, cancel_);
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
