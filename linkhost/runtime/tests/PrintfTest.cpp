// The hand-made printf against the C library's, case by case, including truncated output.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "linkhost/runtime/Printf.h"

// Some cases are odd formats on purpose: what matters is that both sides agree on them.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace linkhost::tracefmt {
namespace {

// Checks FormatPrintf, reached through Ours, against std::snprintf. Ours packs its variadic
// arguments into the va_list that FormatPrintf takes. EXPECT_SAME runs each format at capacities
// 0, 1, 4, 16 and 256. Both 256-byte buffers are first filled with 'Q', so every byte written or
// left alone past the end must match, and the returned full lengths must be equal. Pointers are
// checked against fixed texts instead, because %p is expected to give sixteen zero-padded
// upper-case hex digits with no prefix.
int Ours(char* out, std::size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatPrintf(out, capacity, format, args);
    va_end(args);
    return n;
}

// Formats with both at several capacities and expects the same bytes and results.
#define EXPECT_SAME(...)                                                                  \
    do {                                                                                  \
        for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{4},      \
                                     std::size_t{16}, std::size_t{256}}) {                \
            char ours[256];                                                               \
            char theirs[256];                                                             \
            std::memset(ours, 'Q', sizeof ours);                                          \
            std::memset(theirs, 'Q', sizeof theirs);                                      \
            const int a = Ours(ours, capacity, __VA_ARGS__);                              \
            const int b = std::snprintf(theirs, capacity, __VA_ARGS__);                   \
            EXPECT_EQ(a, b) << #__VA_ARGS__ << " capacity " << capacity;                  \
            EXPECT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs)) \
                << #__VA_ARGS__ << " capacity " << capacity;                              \
        }                                                                                 \
    } while (0)

TEST(Printf, IntegersWithFlagsWidthsPrecisionsAndSizes) {
    EXPECT_SAME("request %d on port %s: state %s\r\n", 12345, "COM3", "busy");
    // The extremes must print all their digits, including the sign of INT_MIN.
    EXPECT_SAME("%d %i %d %d", 0, -1, INT_MAX, INT_MIN);
    EXPECT_SAME("[%5d|%-5d|%05d|%+d|% d|%+05d|%-+6d|]", 42, 42, -42, 42, 42, 7, -7);
    // A zero precision with value 0 prints no digits, so %.0d of 0 is empty and %5.0d of 0 is five
    // spaces; %08.3d ignores the 0 flag because a precision is given, so 7 becomes '     007'.
    EXPECT_SAME("[%.0d|%.0u|%5.0d|%.3d|%8.3d|%-8.3d|%08.3d]", 0, 0u, 0, 7, -7, 7, 7);
    // With # a zero value gets no 0x prefix, while %#o and %#.0o of 0 still print one 0;
    // 3000000000u is above INT_MAX, so %u must not read it as signed.
    EXPECT_SAME("[%u|%x|%X|%o|%#x|%#X|%#o|%#o|%#x|%#.0o]", 3000000000u, 255u, 255u, 8u, 255u, 255u,
                8u, 0u, 0u, 0u);
    EXPECT_SAME("[%08x|%-#8x|%#08x|%.5x|%#.5X]", 0xBEEFu, 0xBEEFu, 0xBEEFu, 0xABu, 0xABu);
    // Length modifiers narrow the value before printing: %hhd of 300 gives 44 (300 - 256) and %hd
    // of 70000 gives 4464 (70000 - 65536); the other arguments reach the limits of each wider
    // type.
    EXPECT_SAME("[%hhd|%hhu|%hd|%hu|%ld|%lu|%lld|%llu|%zu|%zd|%jd|%td]", 300, 300, 70000, 70000,
                LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, SIZE_MAX, static_cast<long>(-5),
                INTMAX_MIN, static_cast<std::ptrdiff_t>(-9));
    EXPECT_SAME("Thread(%s: 0x%X) exit(%d)\r\n", "CLog", 0x1B2Fu, -1);
    // A negative * width means left-justify at its magnitude, so -6 with 3 gives '3     '. A
    // negative * precision counts as none, so 6 prints plainly, while 4 with 5 gives '0005'.
    EXPECT_SAME("[%*d|%-*d|%*d|%.*d|%.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6);
}

TEST(Printf, CharactersStringsAndPercent) {
    EXPECT_SAME("[%c|%3c|%-3c|%%|%s|%8s|%-8s|%.2s|%8.3s|%.0s|%s]", 'a', 'b', 'c', "text", "right",
                "left", "cut", "cutoff", "none", "");
    EXPECT_SAME("100%% done, %d%%", 50);
    // %c of 0 writes a NUL into the middle of the output, and the count must still include it and
    // the text after it.
    EXPECT_SAME("%c and after", 0);
    EXPECT_SAME("no conversions at all");
    // An empty format returns 0 and writes at most the terminator.
    EXPECT_SAME("");
}

TEST(Printf, UnusualConversionsAreLeftToTheCLibrary) {
    // These conversions must agree with snprintf too: floating forms, null string pointers with
    // and without a precision, positional arguments, wide strings, and a long double after an int.
    EXPECT_SAME("%f %e %g %a", 1.5, 2.5e10, 0.0001, 1.0);
    EXPECT_SAME("%s|%.3s|%10s", static_cast<const char*>(nullptr),
                static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    EXPECT_SAME("%2$s %1$s", "world", "hello");
    EXPECT_SAME("%ls", L"wide");
    EXPECT_SAME("%d then %Lf", 1, 2.5L);
}

TEST(Printf, PointersAreZeroPaddedUpperCaseHexWithoutPrefix) {
    // The expected texts have sixteen digits, so they hold only where pointers are 8 bytes.
    static_assert(sizeof(void*) == 8, "the expected texts are those of 64-bit pointers");
    struct Case {
        const char* format;
        const void* pointer;
        const char* expected;
    } cases[] = {
        {"CreateFile(COM3 - %p) ok", reinterpret_cast<void*>(5),
         "CreateFile(COM3 - 0000000000000005) ok"},
        {"CloseHandle(%p)", nullptr, "CloseHandle(0000000000000000)"},
        {"%p", reinterpret_cast<void*>(0x7f3a12bc0010), "00007F3A12BC0010"},
        {"%p", reinterpret_cast<void*>(UINTPTR_MAX), "FFFFFFFFFFFFFFFF"},
        {"[%20p|%-20p]", reinterpret_cast<void*>(0xab),
         "[    00000000000000AB|00000000000000AB    ]"},
    };
    for (const auto& c : cases) {
        char out[128];
        // The pointer is passed twice because the last case has two %p; the formats with one %p
        // ignore the extra argument.
        const int n = Ours(out, sizeof out, c.format, c.pointer, c.pointer);
        EXPECT_EQ(std::string(out), c.expected) << c.format;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.format;
    }
    char cut[8];
    // With 8 bytes, only seven digits fit before the terminator, yet the full length 16 is
    // returned, as snprintf would return it.
    EXPECT_EQ(Ours(cut, sizeof cut, "%p", reinterpret_cast<void*>(0x1234)), 16);
    EXPECT_EQ(std::string(cut), "0000000");
}

}  // namespace
}  // namespace linkhost::tracefmt
