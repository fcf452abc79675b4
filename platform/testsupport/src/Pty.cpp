// Checks and settings of pseudo-terminals for tests.
#include "kova/testsupport/Pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kova::testsupport {

bool hasSystemDefaultSettings(const std::filesystem::path& line) {
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting on it.
    const int fd = ::open(line.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    const bool read = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    constexpr tcflag_t kLocal = ICANON | ECHO | ISIG | IEXTEN;
    constexpr tcflag_t kInput = IXON | ICRNL;
    constexpr tcflag_t kOutput = OPOST | ONLCR;
    // True only when the attributes were read and every flag of all three masks is set; a single
    // cleared flag gives false.
    return read && (t.c_lflag & kLocal) == kLocal && (t.c_iflag & kInput) == kInput &&
           (t.c_oflag & kOutput) == kOutput;
}

void makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    // Reads then return as soon as one byte arrives, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace kova::testsupport
