// createFile: serial lines by their COM names through the device map, files by path.
// The line's settings functions are in serial.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "IoObject.h"
#include "kova/fs.h"
#include "kova/io/handle.h"
#include "kova/io/line_rate.h"
#include "kova/io/termios_map.h"

namespace kova::io {

namespace {

using detail::ObjectKind;

int accessFlags(std::uint32_t access) {
    const bool read = access & kGenericRead;
    const bool write = access & kGenericWrite;
    if (read && write) return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

// Puts a freshly opened line into raw mode, whatever mode the tty was left in, the way the
// system's classes find a port after CreateFile: the line keeps its speed and framing (data bits,
// parity, stop bits); every other feature (flow control, parity checking, translations, echo,
// signals) is off until a DCB turns it on.
detail::SerialState initialLineState(int fd) {
    detail::SerialState state;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return state;
    Dcb found;
    dcbFromTermios(t, &found);
    state.dcb.baudRate = lineRate(fd);
    if (state.dcb.baudRate == 0) state.dcb.baudRate = 9600;
    state.dcb.byteSize = found.byteSize;
    state.dcb.parity = found.parity;
    state.dcb.stopBits = found.stopBits;
    termios wanted = t;
    if (termiosFromDcb(state.dcb, &wanted) == 0) ::tcsetattr(fd, TCSANOW, &wanted);
    return state;
}

IoHandle openLine(int port, std::uint32_t access, std::uint32_t flags) {
    const auto path = fs::comPortPath(port);
    const int fd = ::open(path.c_str(), accessFlags(access) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setLastError(win32FromErrno(errno));
        return {};
    }
    if (!::isatty(fd)) {
        ::close(fd);
        setLastError(err::kFileNotFound);
        return {};
    }
    // One user per line, in this process or another: a second open fails as a busy port does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        setLastError(err::kAccessDenied);
        return {};
    }
    const detail::SerialState state = initialLineState(fd);
    auto object = detail::makeObject(fd, ObjectKind::Tty, flags & kFileFlagOverlapped);
    if (!object) {
        ::close(fd);
        return {};
    }
    object->serial = state;
    setLastError(err::kSuccess);
    return IoHandle(std::move(object));
}

int creationFlags(std::uint32_t disposition) {
    switch (disposition) {
        case kCreateNew:
            return O_CREAT | O_EXCL;
        case kCreateAlways:
            return O_CREAT | O_TRUNC;
        case kOpenExisting:
            return 0;
        case kOpenAlways:
            return O_CREAT;
        case kTruncateExisting:
            return O_TRUNC;
        default:
            return -1;
    }
}

IoHandle openFile(std::string_view name, std::uint32_t access, std::uint32_t disposition,
                  std::uint32_t flags) {
    const int creation = creationFlags(disposition);
    if (creation < 0) {
        setLastError(err::kInvalidParameter);
        return {};
    }
    const auto path = fs::hostPath(name);
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        setLastError(err::kAccessDenied);
        return {};
    }
    const int fd = ::open(path.c_str(), accessFlags(access) | creation | O_CLOEXEC, 0644);
    if (fd < 0) {
        setLastError(errno == EEXIST ? 80 /* ERROR_FILE_EXISTS */ : win32FromErrno(errno));
        return {};
    }
    auto object = detail::makeObject(fd, ObjectKind::File, flags & kFileFlagOverlapped);
    if (!object) {
        ::close(fd);
        return {};
    }
    // CREATE_ALWAYS and OPEN_ALWAYS tell the caller that the file was there already.
    const bool reportExisting =
        existed && (disposition == kCreateAlways || disposition == kOpenAlways);
    setLastError(reportExisting ? err::kAlreadyExists : err::kSuccess);
    return IoHandle(std::move(object));
}

}  // namespace

IoHandle createFile(std::string_view name, std::uint32_t access, std::uint32_t,
                    std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
    if (name.empty()) {
        setLastError(err::kFileNotFound);
        return {};
    }
    if (auto port = fs::parseComPortName(name)) {
        if (creationDisposition != kOpenExisting) {
            setLastError(err::kInvalidParameter);
            return {};
        }
        return openLine(*port, access, flagsAndAttributes);
    }
    return openFile(name, access, creationDisposition, flagsAndAttributes);
}

}  // namespace kova::io
