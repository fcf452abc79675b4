// termios2 speeds. This file must not include <termios.h>: the C library's termios and the
// kernel's termios2 headers define the same names.
#include "kova/io/line_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kova::io {

bool setLineRate(int fd, std::uint32_t baud) {
    if (baud == 0) return false;
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    // The input rate follows the output rate (no separate CIBAUD), as on a COM port.
    t.c_cflag &= ~tcflag_t{CBAUD | (CBAUD << IBSHIFT)};
    t.c_cflag |= BOTHER;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::uint32_t lineRate(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace kova::io
