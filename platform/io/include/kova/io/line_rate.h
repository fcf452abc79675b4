// A tty's speed as a number of bits per second, through the kernel's termios2 interface, so that
// a line can run at a rate that has no termios constant (BOTHER). Functions on a descriptor;
// termios_map.h has the pure DCB <-> termios mapping.
#pragma once

#include <cstdint>

namespace kova::io {

// Sets both directions of the tty `fd` to `baud` (any rate above 0; the driver of a real UART
// takes the nearest rate its clock divides to). False with errno set when the tty refuses.
bool setLineRate(int fd, std::uint32_t baud);

// The output rate the tty `fd` runs at, whichever way it was set; 0 when it cannot be read.
std::uint32_t lineRate(int fd);

}  // namespace kova::io
