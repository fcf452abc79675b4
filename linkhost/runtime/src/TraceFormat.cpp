// Trace line layout, written by hand for speed but byte for byte what the printf formats give.
#include "linkhost/runtime/TraceFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linkhost/runtime/Printf.h"

namespace linkhost::tracefmt {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kLevelWords[] = {"SYSTEM: ", "ERROR: ", "WARNING: ", "INFO: "};

// printf "%0*u": at least `width` digits, zero-padded.
char* putDecimal(char* p, std::uint32_t value, int width) {
    // Ten digits hold any 32-bit value. They are produced lowest first and copied out in reverse
    // after the zero padding, e.g. 7 with width 3 gives "007".
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) *p++ = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
}

// printf "%d".
char* putSigned(char* p, std::int32_t value) {
    if (value < 0) {
        *p++ = '-';
        // Negating in unsigned arithmetic gives the magnitude even for INT32_MIN, whose positive
        // value does not fit an int32.
        return putDecimal(p, 0u - static_cast<std::uint32_t>(value), 1);
    }
    return putDecimal(p, static_cast<std::uint32_t>(value), 1);
}

}  // namespace

std::string_view LevelWord(unsigned level) {
    // Only the low two bits choose the word: levels 0 to 3 give SYSTEM, ERROR, WARNING, INFO, and
    // higher values wrap, e.g. 5 gives "ERROR: ".
    return kLevelWords[level & 3];
}

std::size_t FormatPrefix(char* out, const SystemTime& t, std::uint32_t threadId) {
    char* p = putDecimal(out, t.year, 4);
    *p++ = '-';
    p = putDecimal(p, t.month, 2);
    *p++ = '-';
    p = putDecimal(p, t.day, 2);
    *p++ = ' ';
    p = putDecimal(p, t.hour, 2);
    *p++ = ':';
    p = putDecimal(p, t.minute, 2);
    *p++ = ':';
    p = putDecimal(p, t.second, 2);
    *p++ = '.';
    p = putDecimal(p, t.milliseconds, 3);
    *p++ = ' ';
    *p++ = '[';
    // The thread id is printed as signed, so ids above INT32_MAX appear negative, as "%d" would
    // show them.
    p = putSigned(p, static_cast<std::int32_t>(threadId));
    *p++ = ']';
    return static_cast<std::size_t>(p - out);
}

namespace {

// How many characters of the text are kept and what is appended after them.
struct LineEnd {
    std::size_t keep;
    std::string_view append;
};

// Every text ends in exactly one CR LF. "a\r\n" is kept whole, "a\n\r" loses both and gains CR LF,
// "a\n" trades LF for CR LF, "a\r" gains LF, and anything else, the empty text included, gains CR
// LF.
LineEnd lineEndOf(std::string_view text) {
    const std::size_t n = text.size();
    const char last = n >= 1 ? text[n - 1] : '\0';
    const char before = n >= 2 ? text[n - 2] : '\0';
    if (before == '\r' && last == '\n') return {n, {}};
    if (before == '\n' && last == '\r') return {n - 2, "\r\n"};
    if (last == '\n') return {n - 1, "\r\n"};
    if (last == '\r') return {n, "\n"};
    return {n, "\r\n"};
}

}  // namespace

std::size_t NormalisedLength(std::string_view text) {
    const LineEnd end = lineEndOf(text);
    return end.keep + end.append.size();
}

std::size_t NormaliseLineEnd(char* out, std::string_view text) {
    const LineEnd end = lineEndOf(text);
    // Each copy is skipped when empty, so an empty text with a null data pointer never reaches
    // memcpy.
    if (end.keep) std::memcpy(out, text.data(), end.keep);
    if (!end.append.empty()) std::memcpy(out + end.keep, end.append.data(), end.append.size());
    return end.keep + end.append.size();
}

std::size_t DumpLength(std::size_t dataLength) {
    // Full lines have a fixed length. A partial last line is padded to the text column, then holds
    // one character per byte plus CR LF, e.g. a rest of 3 adds kDumpTextColumn + 5.
    const std::size_t rest = dataLength % kBytesPerDumpLine;
    return dataLength / kBytesPerDumpLine * kDumpLineLength +
           (rest ? kDumpTextColumn + rest + 2 : 0);
}

std::size_t FormatDump(char* out, const unsigned char* data, std::size_t length) {
    char* p = out;
    for (std::size_t start = 0; start < length; start += kBytesPerDumpLine) {
        const std::size_t n = std::min(kBytesPerDumpLine, length - start);
        // Offsets print as four hex digits and wrap back to 0000 past 0xFFFF.
        const unsigned offset = static_cast<unsigned>(start & 0xFFFF);
        *p++ = kHex[(offset >> 12) & 0xF];
        *p++ = kHex[(offset >> 8) & 0xF];
        *p++ = kHex[(offset >> 4) & 0xF];
        *p++ = kHex[offset & 0xF];
        *p++ = ':';
        *p++ = ' ';
        for (std::size_t i = 0; i < n; ++i) {
            if (i == 8) {
                *p++ = '-';
                *p++ = ' ';
            }
            const unsigned char b = data[start + i];
            *p++ = kHex[b >> 4];
            *p++ = kHex[b & 0xF];
            *p++ = ' ';
        }
        if (n < kBytesPerDumpLine) {
            // The padding makes a short line's hex part as wide as a full line's. Each missing
            // byte takes three spaces, and two more stand in for the "- " separator when it was
            // never written (n of 8 or fewer).
            const std::size_t pad = (n <= 8 ? 2 : 0) + 3 * (kBytesPerDumpLine - n);
            std::memset(p, ' ', pad);
            p += pad;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char b = data[start + i];
            *p++ = b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : '.';
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t RecordLength(std::size_t prefixLength, unsigned level, std::string_view text,
                         std::size_t dataLength) {
    return prefixLength + LevelWord(level).size() + NormalisedLength(text) + DumpLength(dataLength);
}

std::size_t FormatRecord(char* out, const SystemTime& time, std::uint32_t threadId, unsigned level,
                         std::string_view text, const unsigned char* data, std::size_t dataLength) {
    char* p = out + FormatPrefix(out, time, threadId);
    const std::string_view word = LevelWord(level);
    std::memcpy(p, word.data(), word.size());
    p += word.size();
    p += NormaliseLineEnd(p, text);
    if (data && dataLength) p += FormatDump(p, data, dataLength);
    return static_cast<std::size_t>(p - out);
}

std::string FormatRecord(const SystemTime& time, std::uint32_t threadId, unsigned level,
                         std::string_view text, const unsigned char* data, std::size_t dataLength) {
    char prefix[kMaxPrefixLength];
    const std::size_t prefixLength = FormatPrefix(prefix, time, threadId);
    // The buffer is sized from the same inputs, then shrunk to what was actually written. The dump
    // is counted only when data is non-null, matching the writer's check.
    std::string line(RecordLength(prefixLength, level, text, data ? dataLength : 0), '\0');
    line.resize(FormatRecord(line.data(), time, threadId, level, text, data, dataLength));
    return line;
}

const char* FormatText(char (&small)[kFormatBufferSize], std::unique_ptr<char[]>& large,
                       const char* format, va_list args) {
    if (format == nullptr) return "";
    // args is consumed by the first attempt, while a second attempt into the heap buffer needs it
    // again, so the first works on a copy.
    va_list copy;
    va_copy(copy, args);
    const int needed = FormatPrintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) return "";
    // needed excludes the terminating NUL, so a value equal to the buffer size means truncation
    // and takes the heap path.
    if (static_cast<std::size_t>(needed) < sizeof small) return small;
    const std::size_t size = static_cast<std::size_t>(needed) + 1;
    large = std::make_unique_for_overwrite<char[]>(size);
    FormatPrintf(large.get(), size, format, args);
    // The result points into small or large, so it lives only as long as the caller's buffers.
    return large.get();
}

}  // namespace linkhost::tracefmt
