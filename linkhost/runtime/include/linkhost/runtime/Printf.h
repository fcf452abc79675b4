// printf-style formatting for trace texts, byte for byte what vsnprintf gives, done by hand for
// the conversions trace calls use (d i u o x X c s and %%, with flags, width, precision and
// length modifiers) and handed to vsnprintf for anything else. The one difference is %p: a
// pointer (a handle, mostly) is written as upper-case hex digits zero-padded to the pointer's
// width, without "0x", so 5 is "0000000000000005" and a null pointer is all zeros rather than
// "(nil)". Not a general printf.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace linkhost::tracefmt {

// As vsnprintf: writes at most capacity - 1 characters and a NUL (nothing when capacity is 0)
// and returns the full length of the text, or a negative value for a format it cannot print.
int FormatPrintf(char* out, std::size_t capacity, const char* format, va_list args);

}  // namespace linkhost::tracefmt
