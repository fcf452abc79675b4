// Plain append-at-end file access for the trace log.
#include "linkhost/runtime/TraceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linkhost {

// Opening an already open file keeps the old descriptor and reports success, even for another
// path. There is no O_APPEND, so writes land at the current offset and SeekEnd has to come first.
bool TraceFile::Open(const std::filesystem::path& path) {
    if (m_fd >= 0) return true;
    do {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

void TraceFile::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

std::optional<std::uint64_t> TraceFile::SeekEnd() {
    if (m_fd < 0) return std::nullopt;
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

bool TraceFile::Write(const char* data, std::size_t length) {
    if (m_fd < 0) return false;
    while (length > 0) {
        const ssize_t n = ::write(m_fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void TraceFile::Truncate(std::uint64_t size) {
    if (m_fd < 0) return;
    const int saved = errno;
    // Only EINTR is retried and any other failure is ignored. errno is restored so callers see the
    // value from before the call.
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
    errno = saved;
}

bool TraceFile::IsStale(const std::filesystem::path& path) const {
    if (m_fd < 0) return false;
    struct stat open {};
    struct stat named {};
    if (::fstat(m_fd, &open) != 0) return false;
    // A path that can no longer be stat'ed counts as stale. Otherwise the open file is stale when
    // its device or inode differs from the named one, as after a rename or replacement.
    if (::stat(path.c_str(), &named) != 0) return true;
    return open.st_dev != named.st_dev || open.st_ino != named.st_ino;
}

}  // namespace linkhost
