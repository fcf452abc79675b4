// How the DCB's line settings map onto termios and back: pure functions, no descriptor.
// Not for applying them to a line (setCommState in kova/io/serial.h does that).
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "kova/error.h"
#include "kova/io/serial.h"

namespace kova::io {

// The termios speed constant of a baud rate; nullopt for a rate the table does not have.
std::optional<speed_t> speedFromBaud(std::uint32_t baud);
// The baud rate of a termios speed constant (0 for an unknown constant).
std::uint32_t baudFromSpeed(speed_t speed);

// Writes the DCB's settings into `t`: raw mode whatever `t` held before (no line editing, echo,
// signals, input or output translation, flow control or parity checking unless the DCB turns
// them on), receiver on, modem status lines ignored (CLOCAL), speed, data bits, parity (mark
// and space through CMSPAR), stop bits (1.5 taken as 2), parity check (INPCK), RTS/CTS flow
// (CRTSCTS, from fOutxCtsFlow or RTS handshake), XON/XOFF (IXON, IXOFF, VSTART, VSTOP), VMIN 1
// and VTIME 0 (the layer reads non-blocking: an empty line then answers EAGAIN, not 0). A rate
// without a termios constant gets the speed code BOTHER; the caller then sets the rate itself
// with setLineRate (line_rate.h). Returns 0, or 87 for a value out of range (or a rate of 0).
ErrorCode termiosFromDcb(const Dcb& dcb, termios* t);

// Reads the termios-held settings back into `dcb` (the other members are left as they are). A
// rate without a termios constant reads as 0: lineRate (line_rate.h) has the number.
void dcbFromTermios(const termios& t, Dcb* dcb);

// True when `actual` differs from `wanted` only in what a pseudo-terminal forces (data bits
// and parity enable): such a line has taken the settings as far as it can.
bool onlyPtyForcedDifferences(const termios& wanted, const termios& actual);

}  // namespace kova::io
