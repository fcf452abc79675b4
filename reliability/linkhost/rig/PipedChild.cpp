// Starting a scenario's process with a pipe on its standard output.
#include "PipedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kova::reliability {

namespace {

std::array<int, 2> makePipe() {
    std::array<int, 2> fds{};
    // O_CLOEXEC keeps both ends from being inherited across exec by processes started later, so no
    // other child holds the write end open and hides this child's end of file.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    return fds;
}

}  // namespace

// Delegating constructor: the pipe is made before out_ is set, so the other constructor can close
// both ends if starting the child throws.
PipedChild::PipedChild(std::vector<std::string> args) : PipedChild(std::move(args), makePipe()) {}

PipedChild::PipedChild(std::vector<std::string> args, std::array<int, 2> pipe) : out_(pipe[0]) {
    try {
        child_ = std::make_unique<ChildProcess>(std::move(args), std::vector<std::string>{},
                                                std::string{}, pipe[1]);
    } catch (...) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        // Both ends are closed before rethrowing, so a failed start leaks no descriptor.
        throw;
    }
    ::close(pipe[1]);  // the child has its copy: the end of its output shows as end of file here
}

PipedChild::~PipedChild() {
    // The child is reset before the read end is closed.
    child_.reset();  // killed and reaped before its pipe goes
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> PipedChild::readLine(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // Once the output has ended, text left in the buffer without a newline is never returned.
        if (out_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        // The time left is recomputed on every pass, so partial reads and interruptions do not
        // stretch the total wait; a deadline already passed polls with 0.
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (rc < 0 && errno == EINTR) continue;
        // A time-out returns nothing but keeps the buffer, so a later call can still complete the
        // line.
        if (rc <= 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error closes the pipe and loops back, so complete lines still in
        // the buffer are returned first.
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace kova::reliability
