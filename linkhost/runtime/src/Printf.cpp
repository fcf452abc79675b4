// Hand-made printf for the common conversions; everything unusual goes to vsnprintf so the result
// is always the C library's, except %p, which keeps the platform's pointer form.
#include "linkhost/runtime/Printf.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace linkhost::tracefmt {
namespace {

// Writes what fits and counts everything.
class Sink {
  public:
    // The limit is one below capacity, which keeps the last byte for the terminator FormatPrintf
    // writes; a capacity of 0 gives a limit of 0, so nothing is stored.
    Sink(char* out, std::size_t capacity) : m_out(out), m_limit(capacity ? capacity - 1 : 0) {}
    void Put(char c) {
        // Characters past the limit are counted but not stored, so Length reports the size the
        // full output would have, as vsnprintf does.
        if (m_length < m_limit) m_out[m_length] = c;
        ++m_length;
    }
    void Put(const char* text, std::size_t n) {
        // Only the part that fits is copied: limit 10, length 8 and n 5 copy 2 bytes and leave the
        // length at 13.
        if (m_length < m_limit)
            std::memcpy(m_out + m_length, text, std::min(n, m_limit - m_length));
        m_length += n;
    }
    void Repeat(char c, std::size_t n) {
        // Padding follows the same rule: it is counted in full and stored only up to the limit.
        if (n == 0) return;  // the usual case: no padding
        if (m_length < m_limit) std::memset(m_out + m_length, c, std::min(n, m_limit - m_length));
        m_length += n;
    }
    std::size_t Length() const { return m_length; }

  private:
    char* m_out;
    std::size_t m_limit;
    std::size_t m_length = 0;
};

enum class Size { Int, Char, Short, Long, LongLong, SizeT, IntMax, PtrDiff };

struct Directive {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    // -1 means no precision was given; 0 is a real precision.
    int precision = -1;  // none
    Size size = Size::Int;
};

// char and short arguments arrive promoted to int, so they are read as unsigned int and then
// narrowed: %hhu given 300 prints 44.
std::uintmax_t takeUnsigned(va_list& args, Size size) {
    switch (size) {
        case Size::Char:
            return static_cast<unsigned char>(va_arg(args, unsigned int));
        case Size::Short:
            return static_cast<unsigned short>(va_arg(args, unsigned int));
        case Size::Long:
            return va_arg(args, unsigned long);
        case Size::LongLong:
            return va_arg(args, unsigned long long);
        case Size::SizeT:
            return va_arg(args, std::size_t);
        case Size::IntMax:
            return va_arg(args, std::uintmax_t);
        case Size::PtrDiff:
            return static_cast<std::uintmax_t>(va_arg(args, std::ptrdiff_t));
        case Size::Int:
            break;
    }
    return va_arg(args, unsigned int);
}

// Narrowing keeps the sign of the small type: %hhd given 200 prints -56.
std::intmax_t takeSigned(va_list& args, Size size) {
    switch (size) {
        case Size::Char:
            return static_cast<signed char>(va_arg(args, int));
        case Size::Short:
            return static_cast<short>(va_arg(args, int));
        case Size::Long:
            return va_arg(args, long);
        case Size::LongLong:
            return va_arg(args, long long);
        case Size::SizeT:
            return static_cast<std::intmax_t>(va_arg(args, std::size_t));
        case Size::IntMax:
            return va_arg(args, std::intmax_t);
        case Size::PtrDiff:
            return va_arg(args, std::ptrdiff_t);
        case Size::Int:
            break;
    }
    return va_arg(args, int);
}

// length must equal what body writes, because the space padding is worked out from it; the padding
// goes before body unless the - flag is set.
void padded(Sink& sink, const Directive& dir, std::size_t length, const auto& body) {
    const std::size_t width = static_cast<std::size_t>(dir.width);
    const std::size_t pad = width > length ? width - length : 0;
    if (!dir.left) sink.Repeat(' ', pad);
    body();
    if (dir.left) sink.Repeat(' ', pad);
}

void integer(Sink& sink, const Directive& dir, char conversion, std::uintmax_t magnitude,
             bool negative) {
    const unsigned base = conversion == 'o'                          ? 8
                          : (conversion == 'x' || conversion == 'X') ? 16
                                                                     : 10;
    // 32 places are enough, since a 64-bit value needs at most 22 octal digits.
    char digits[32];
    std::size_t n = 0;
    // A constant divisor each: the compiler turns it into a multiply or a shift, where dividing
    // by a variable base costs a hardware division per digit.
    if (base == 10) {
        // A magnitude of 0 produces no digits here; the default precision of 1 below supplies the
        // single 0.
        for (std::uintmax_t v = magnitude; v != 0; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
    } else if (base == 16) {
        const char* digitsOf = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        for (std::uintmax_t v = magnitude; v != 0; v >>= 4) digits[n++] = digitsOf[v & 0xF];
    } else {
        for (std::uintmax_t v = magnitude; v != 0; v >>= 3)
            digits[n++] = static_cast<char>('0' + (v & 7));
    }
    // With no precision, 0 prints as "0"; with an explicit precision of 0 the value 0 prints no
    // digits, as in C.
    std::size_t precision = dir.precision < 0 ? 1 : static_cast<std::size_t>(dir.precision);
    // The # flag on %o forces a leading zero: 8 gives the digits "10", precision becomes 3, and
    // the output is "010".
    if (conversion == 'o' && dir.alternate && precision <= n) precision = n + 1;
    const std::size_t zeros = precision > n ? precision - n : 0;
    char prefix[2];
    std::size_t prefixLength = 0;
    if (conversion == 'd' || conversion == 'i') {
        if (negative)
            prefix[prefixLength++] = '-';
        else if (dir.plus)
            prefix[prefixLength++] = '+';
        else if (dir.space)
            prefix[prefixLength++] = ' ';
    } else if (base == 16 && dir.alternate && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conversion;
    }
    std::size_t length = prefixLength + zeros + n;
    // The 0 flag pads with zeros after the prefix, unless there is a precision or the - flag.
    std::size_t fill = 0;
    // For example, %08d with -42 has length 3 ("-" plus two digits), so fill is 5 and the output
    // is "-0000042".
    if (dir.zero && !dir.left && dir.precision < 0 &&
        static_cast<std::size_t>(dir.width) > length) {
        fill = static_cast<std::size_t>(dir.width) - length;
        length += fill;
    }
    padded(sink, dir, length, [&] {
        sink.Put(prefix, prefixLength);
        sink.Repeat('0', fill + zeros);
        while (n > 0) sink.Put(digits[--n]);
    });
}

// Parses and prints one conversion after "%"; false when it is one to leave to the C library.
bool conversion(Sink& sink, const char*& p, va_list& args) {
    Directive dir;
    // Flags may come in any order and may repeat; each one only sets its own field.
    for (;; ++p) {
        if (*p == '-')
            dir.left = true;
        else if (*p == '+')
            dir.plus = true;
        else if (*p == ' ')
            dir.space = true;
        else if (*p == '#')
            dir.alternate = true;
        else if (*p == '0')
            dir.zero = true;
        else
            break;
    }
    // A width from * that is negative means the - flag plus its absolute value.
    if (*p == '*') {
        dir.width = va_arg(args, int);
        if (dir.width < 0) {
            dir.left = true;
            // INT32_MIN cannot be negated in an int, so that width becomes 0.
            dir.width = dir.width == INT32_MIN ? 0 : -dir.width;
        }
        ++p;
    } else {
        for (; *p >= '0' && *p <= '9'; ++p) {
            // A width above 100000 stops parsing before width * 10 could overflow, and the C
            // library formats the whole string instead.
            if (dir.width > 100000) return false;
            dir.width = dir.width * 10 + (*p - '0');
        }
        // A $ marks positional arguments, which only the C library fallback handles.
        if (*p == '$') return false;  // positional arguments
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            dir.precision = va_arg(args, int);
            // A negative precision from * counts as none, as C specifies.
            if (dir.precision < 0) dir.precision = -1;
            ++p;
        } else {
            // A dot with no digits after it means precision 0.
            dir.precision = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                if (dir.precision > 100000) return false;
                dir.precision = dir.precision * 10 + (*p - '0');
            }
        }
    }
    // Only the modifiers hh, h, l, ll, z, j and t are read; anything else, such as L, stays in
    // place as the conversion character and reaches the default below.
    switch (*p) {
        case 'h':
            dir.size = p[1] == 'h' ? Size::Char : Size::Short;
            p += p[1] == 'h' ? 2 : 1;
            break;
        case 'l':
            dir.size = p[1] == 'l' ? Size::LongLong : Size::Long;
            p += p[1] == 'l' ? 2 : 1;
            break;
        case 'z':
            dir.size = Size::SizeT;
            ++p;
            break;
        case 'j':
            dir.size = Size::IntMax;
            ++p;
            break;
        case 't':
            dir.size = Size::PtrDiff;
            ++p;
            break;
        default:
            break;
    }
    // p moves past the conversion character even when it is not handled; that is harmless because
    // the fallback formats the whole string again.
    const char c = *p++;
    switch (c) {
        case 'd':
        case 'i': {
            const std::intmax_t v = takeSigned(args, dir.size);
            const std::uintmax_t magnitude =
                v < 0 ? 0 - static_cast<std::uintmax_t>(v) : static_cast<std::uintmax_t>(v);
            integer(sink, dir, c, magnitude, v < 0);
            return true;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            integer(sink, dir, c, takeUnsigned(args, dir.size), false);
            return true;
        case 'c': {
            // %lc and the other sized forms take a wide character, which is left to the C library.
            if (dir.size != Size::Int) return false;
            const char ch = static_cast<char>(va_arg(args, int));
            padded(sink, dir, 1, [&] { sink.Put(ch); });
            return true;
        }
        case 'p': {
            // The platform's own form: the address as upper-case hex digits, zero-padded to the
            // width of a pointer, without "0x" (a null handle is all zeros, not "(nil)").
            if (dir.size != Size::Int) return false;
            // A fresh directive drops +, 0 and #, keeping only - and the width. With 8-byte
            // pointers the precision is 16, so the address 0x1a2b prints as 0000000000001A2B.
            Directive digits;
            digits.left = dir.left;
            digits.width = dir.width;
            digits.precision = static_cast<int>(2 * sizeof(void*));
            integer(sink, digits, 'X', reinterpret_cast<std::uintptr_t>(va_arg(args, void*)),
                    false);
            return true;
        }
        case 's': {
            if (dir.size != Size::Int) return false;
            const char* text = va_arg(args, const char*);
            if (text == nullptr) return false;  // the C library's own "(null)" rules
            // With a precision, strnlen reads at most that many bytes, so the text need not be
            // terminated within them.
            const std::size_t n = dir.precision < 0
                                      ? std::strlen(text)
                                      : strnlen(text, static_cast<std::size_t>(dir.precision));
            padded(sink, dir, n, [&] { sink.Put(text, n); });
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

int FormatPrintf(char* out, std::size_t capacity, const char* format, va_list args) {
    va_list original;
    // walk is consumed by the directives handled here, while original stays at the first argument,
    // so the fallback can format the whole string from the start.
    va_copy(original, args);
    va_list walk;
    va_copy(walk, args);
    Sink sink(out, capacity);
    bool handled = true;
    // The loop stops at the first directive that is not handled; the output so far is then
    // discarded in favour of vsnprintf.
    for (const char* p = format; *p && handled;) {
        const char* plain = p;
        // strchrnul returns the terminator when there is no further %, so one call finds each run
        // of literal text.
        p = ::strchrnul(p, '%');
        sink.Put(plain, static_cast<std::size_t>(p - plain));
        if (*p == '\0') break;
        ++p;
        if (*p == '%') {
            sink.Put('%');
            ++p;
            continue;
        }
        handled = conversion(sink, p, walk);
    }
    va_end(walk);
    int result;
    // A total above INT32_MAX cannot be returned as an int, so vsnprintf decides the result in
    // that case too.
    if (handled && sink.Length() <= static_cast<std::size_t>(INT32_MAX)) {
        // The terminator goes right after the output, or in the last byte when the output was cut
        // short.
        if (capacity) out[std::min(sink.Length(), capacity - 1)] = '\0';
        result = static_cast<int>(sink.Length());
    } else {
        // vsnprintf overwrites whatever the Sink had written and returns its own count.
        result = std::vsnprintf(out, capacity, format, original);
    }
    va_end(original);
    return result;
}

}  // namespace linkhost::tracefmt
