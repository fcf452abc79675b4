// Decoding of banknote denominations: the currency code table, the face-value table and the
// version letter, and the denomination text built from them ("CNY_100A").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kova::vr31 {

// The three-letter code of a currency byte; "test" for 0, empty from 181 on.
std::string_view currencyCode(std::uint8_t currency);

// Face value of a value byte: table at the low four bits, times 10000 when bit 7 is set.
unsigned int faceValue(std::uint8_t valueByte);

// The version letter: '@' + bits 4 to 6 (0 gives '@', 1 'A', 2 'B', ...).
char versionLetter(std::uint8_t valueByte);

// Writes code + "_" + face value + version letter into `out` without terminator, cut at the
// end of `out`; returns the number of characters written.
std::size_t denominationText(std::uint8_t currency, std::uint8_t valueByte, std::span<char> out);

}  // namespace kova::vr31
