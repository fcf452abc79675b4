// Serial line of the module link on a tty named through the device map.
// TEMPORARY: plain termios and poll() until the platform serial layer is wired in.
#include "link/SerialTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "kova/fs.h"

namespace kova::vr31 {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<speed_t> speedFor(unsigned long baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return std::nullopt;
    }
}

}  // namespace

struct SerialTransport::Line {
    int fd = -1;
    int wake = -1;
    ~Line() {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }
    // Waits until fd is ready for `events`, the deadline passes or a stop is signalled.
    bool waitFor(short events, Clock::time_point deadline, const Transport& owner) const {
        for (;;) {
            if (owner.stopRequested()) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0) return false;
            pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(left.count()));
            if (n < 0 && errno != EINTR) return false;
            if (n > 0 && (fds[0].revents & (events | POLLERR | POLLHUP))) return true;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t drained;
                [[maybe_unused]] auto r = ::read(wake, &drained, sizeof drained);
            }
        }
    }
};

SerialTransport::SerialTransport() = default;
SerialTransport::~SerialTransport() {
    close();
}

bool SerialTransport::open(const SerialSettings& settings) {
    close();
    const auto speed = speedFor(settings.baud);
    if (!speed || settings.parity > 2) return false;
    auto line = std::make_unique<Line>();
    line->fd = ::open(kova::fs::comPortPath(settings.port).c_str(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    line->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (line->fd < 0 || line->wake < 0) return false;
    termios tio{};
    if (::tcgetattr(line->fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | PARENB | PARODD | CSTOPB | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (settings.parity == 2) tio.c_cflag |= PARENB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    ::tcsetattr(line->fd, TCSANOW, &tio);  // a refusal here is ignored, as the line takes it
    std::lock_guard lock(lineMutex_);
    line_ = std::move(line);
    return true;
}

void SerialTransport::close() {
    std::unique_ptr<Line> old;
    std::lock_guard lock(lineMutex_);
    old = std::move(line_);
}

bool SerialTransport::isOpen() const {
    std::lock_guard lock(lineMutex_);
    return static_cast<bool>(line_);
}

void SerialTransport::wakeWaiter() {
    std::lock_guard lock(lineMutex_);
    if (line_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(line_->wake, &one, sizeof one);
    }
}

bool SerialTransport::write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
    if (!line_) return false;
    ::tcflush(line_->fd, TCIOFLUSH);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(line_->fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!line_->waitFor(POLLOUT, deadline, *this)) {
            return false;
        }
    }
    return true;
}

bool SerialTransport::readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs) {
    if (!line_ || bytes.empty() || bytes.size() > 2048) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(line_->fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!line_->waitFor(POLLIN, deadline, *this)) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> SerialTransport::readTransfer(std::span<std::uint8_t> bytes,
                                                         std::uint32_t timeoutMs) {
    if (!line_) return std::nullopt;
    int waiting = 0;
    if (::ioctl(line_->fd, FIONREAD, &waiting) != 0 || waiting <= 0) return std::nullopt;
    const std::size_t count =
        std::min({bytes.size(), std::size_t{2048}, static_cast<std::size_t>(waiting)});
    if (!readExact(bytes.first(count), timeoutMs)) return std::nullopt;
    return count;
}

}  // namespace kova::vr31
