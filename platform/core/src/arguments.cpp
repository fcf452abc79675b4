// Strict numbers and file checks for the command-line tools.
#include "kova/arguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kova::args {

// Reads the sign first, then an optional hex prefix, then the digits as an unsigned magnitude, and
// checks that against the range. With allowHex, "-0x10" reads sign minus, base 16 and magnitude
// 16, and gives -16 when min allows it. "0x" alone is too short for the prefix, so it is read as
// decimal and refused at the x.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                                         bool allowHex) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes no sign of its own here, so "--5" or "-+5" are refused.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!negative) {
        // max < 0 is checked because casting a negative max to unsigned would give a huge bound
        // that lets any magnitude through.
        if (magnitude > static_cast<std::uint64_t>(max) || (max < 0)) return std::nullopt;
        const auto value = static_cast<std::int64_t>(magnitude);
        return value >= min ? std::optional(value) : std::nullopt;
    }
    // The magnitude of the most negative value is one more than the largest positive one.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // -9223372036854775808 has magnitude 2^63, which no int64 can hold before negation, so it maps
    // straight to INT64_MIN.
    const std::int64_t value = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                   ? INT64_MIN
                                   : -static_cast<std::int64_t>(magnitude);
    return value >= min && value <= max ? std::optional(value) : std::nullopt;
}

std::string readProblem(const std::filesystem::path& path) {
    // Opening rather than calling stat checks the read right too. A folder opens read-only, so
    // fstat catches it below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        problem = std::strerror(EISDIR);
    ::close(fd);
    return problem;
}

// content is cleared first. After a read error partway through, it can still hold the bytes read
// so far while the result is false.
bool readFile(const std::filesystem::path& path, std::string* content, std::string* problem) {
    content->clear();
    *problem = readProblem(path);
    if (!problem->empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *problem = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *problem = std::strerror(errno);
        if (n <= 0) break;
        content->append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return problem->empty();
}

// An existing path must be a writable non-folder. A missing one needs its parent to be an existing
// folder with write and search rights; "out.txt" has no parent, so "." is checked.
std::string writeProblem(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
    }
    // Any error other than a missing entry, such as a search denied on the way, is reported as it
    // is.
    if (errno != ENOENT) return std::strerror(errno);
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

}  // namespace kova::args
