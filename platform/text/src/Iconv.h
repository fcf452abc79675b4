// The double-byte and Western code pages (936, 1252) through the C library's iconv.
// Not for UTF-8 or UTF-16 alone (Unicode.h) and not public: callers use kova/text.h.
#pragma once

#include <string>
#include <string_view>

namespace kova::text::detail {

// The iconv name of a supported non-UTF-8 code page, or nullptr.
const char* iconvName(int codePage) noexcept;

// Bytes in `codePage` to UTF-16; a byte that starts no valid character becomes U+FFFD.
std::u16string decodeCodePage(std::string_view bytes, int codePage, bool& bad);

// UTF-16 to bytes in `codePage`; a character it cannot hold (or an unpaired surrogate) becomes '?'.
std::string encodeCodePage(std::u16string_view text, int codePage, bool& bad);

}  // namespace kova::text::detail
