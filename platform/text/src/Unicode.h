// UTF-8 and UTF-16 code units <-> code points, for the conversions of this library.
// Not for other code pages (Iconv.h) and not public: callers use kova/text.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::text::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and advances past it. A maximal invalid subsequence yields
// kReplacement and sets `bad`.
char32_t nextUtf8(std::string_view s, std::size_t& pos, bool& bad) noexcept;

// Decodes the code point at `pos` and advances past it; an unpaired surrogate yields
// kReplacement and sets `bad`.
char32_t nextUtf16(std::u16string_view s, std::size_t& pos, bool& bad) noexcept;

void appendUtf8(std::string& out, char32_t cp);
void appendUtf16(std::u16string& out, char32_t cp);

// `s` with every invalid sequence replaced by U+FFFD (a copy when it is valid).
std::string sanitizeUtf8(std::string_view s, bool& bad);

}  // namespace kova::text::detail
