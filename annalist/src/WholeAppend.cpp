// Whole appends: write, and on a short write truncate back to where this append began.
#include "WholeAppend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace annalist {

bool appendWhole(int fd, std::string_view block) {
    const char* p = block.data();
    std::size_t left = block.size();
    off_t start = -1;  // where the first written piece landed
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            // With O_APPEND the offset is now the end of what this call wrote.
            if (start < 0) start = ::lseek(fd, 0, SEEK_CUR) - n;
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        const int error = n == 0 ? ENOSPC : errno;
        if (start >= 0) {
            struct stat st {};
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (::fstat(fd, &st) == 0 && st.st_size == end) (void)!::ftruncate(fd, start);
        }
        errno = error;
        return false;
    }
    return true;
}

}  // namespace annalist
