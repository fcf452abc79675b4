// The system calls that move reads, writes and line-event waits on for serial lines (ttys) and
// plain files. Called by IoObject with its lock held; sockets are in socket_ops.cpp.
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "attempts.h"

namespace kova::io::detail {

namespace {

// At most 16 buffers go into one readv or writev call; the loops pick up the rest.
constexpr int kIovMax = 16;

}  // namespace

// Returns -1 on failure, so a caller testing > 0 treats an error as nothing waiting.
int bytesWaiting(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

Attempt attemptLineRead(IoObject& object, Operation& op) {
    ReadProgress& progress = *op.readProgress;
    // A zero-length read finishes at once with success, without a readv.
    if (op.total == 0) return Attempt::finish(0);
    for (;;) {
        iovec iov[kIovMax];
        const int count = op.remaining(iov, kIovMax);
        const ssize_t n = ::readv(object.fd, iov, count);
        if (n > 0) {
            op.done += static_cast<std::uint32_t>(n);
            // Each chunk that arrives raises the RX-char event for any pending comm wait.
            object.signalCommEvent(kEvRxChar);
            // progress applies the read's timeout plan; true ends the read successfully with what
            // has arrived so far.
            if (progress.onBytes(static_cast<std::uint32_t>(n), Clock::now()))
                return Attempt::finish(0);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The line is empty for now: progress decides whether the read ends here or waits for more
        // readiness.
        if (n < 0 && errno == EAGAIN)
            return progress.onDrained() ? Attempt::finish(0) : Attempt::wait();
        // 0 or EIO: the line hung up. What was read still counts.
        if (n == 0 || errno == EIO) return Attempt::finish(op.done ? 0 : kDeviceNotConnected);
        return Attempt::finish(win32FromErrno(errno));
    }
}

Attempt attemptLineWrite(IoObject& object, Operation& op) {
    while (op.done < op.total) {
        iovec iov[kIovMax];
        const int count = op.remaining(iov, kIovMax);
        const ssize_t n = ::writev(object.fd, iov, count);
        if (n >= 0) {
            // A partial write advances done, so remaining() then yields only the unwritten tail.
            op.done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // The output queue is full: wait for writability, keeping done.
        if (errno == EAGAIN) return Attempt::wait();
        return Attempt::finish(errno == EIO ? kDeviceNotConnected : win32FromErrno(errno));
    }
    return Attempt::finish(0);
}

Attempt attemptCommWait(IoObject& object, Operation& op) {
    // Only RX-char is checked here. The wait is satisfied at once when the mask has it and bytes
    // are already queued.
    if ((object.serial.eventMask & kEvRxChar) && bytesWaiting(object.fd) > 0) {
        if (op.eventMaskOut) *op.eventMaskOut = kEvRxChar;
        return Attempt::finish(0);
    }
    return Attempt::wait();
}

Attempt attemptFileRead(IoObject& object, Operation& op) {
    while (op.done < op.total) {
        iovec iov[kIovMax];
        const int count = op.remaining(iov, kIovMax);
        // With an offset, this is a positional read at fileOffset+done, leaving the file position
        // alone. For example, offset 4096 with 100 bytes done reads from 4196.
        const ssize_t n = op.useOffset ? ::preadv(object.fd, iov, count,
                                                  static_cast<off_t>(op.fileOffset + op.done))
                                       : ::readv(object.fd, iov, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Attempt::finish(win32FromErrno(errno));
        // End of file stops the loop, so a short read finishes with fewer bytes.
        if (n == 0) break;
        op.done += static_cast<std::uint32_t>(n);
    }
    // An overlapped read that starts at the end of the file reports it; a plain read gets 0 bytes.
    if (op.useOffset && op.done == 0 && op.total > 0) return Attempt::finish(kErrorHandleEof);
    return Attempt::finish(0);
}

Attempt attemptFileWrite(IoObject& object, Operation& op) {
    while (op.done < op.total) {
        iovec iov[kIovMax];
        const int count = op.remaining(iov, kIovMax);
        const ssize_t n = op.useOffset ? ::pwritev(object.fd, iov, count,
                                                   static_cast<off_t>(op.fileOffset + op.done))
                                       : ::writev(object.fd, iov, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Attempt::finish(win32FromErrno(errno));
        op.done += static_cast<std::uint32_t>(n);
    }
    return Attempt::finish(0);
}

}  // namespace kova::io::detail
