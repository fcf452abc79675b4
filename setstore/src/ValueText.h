// The text and VARIANT conversions every source shares: integers to and from text by the C
// library's rules, integer-looking texts as VT_I4, and VARIANTs to text. Not for file formats.
#pragma once

#include <string>
#include <string_view>

#include "kova/com/variant.h"

namespace setstore {

// What the C library's atol makes of the value's first 19 characters in the ANSI code page:
// leading white space, an optional sign, the digits up to the first other character; 0 when
// there are none. Out-of-range values give the nearest 32-bit limit, as strtol does.
kova::com::LONG textToLong(std::u16string_view text);

// Signed decimal text without leading zeros.
std::u16string longToText(kova::com::LONG value);

// Whether the whole text is an optional sign and decimal digits that fit in 32 bits.
bool textIsInteger(std::u16string_view text, kova::com::LONG* value);

// A stored text as the enumeration and multi-value calls hand it out: VT_I4 when it is an
// integer, VT_BSTR otherwise.
kova::com::Variant typedTextValue(std::u16string_view text);

// VT_EMPTY gives the empty text; any other value is changed to VT_BSTR by the automation rules
// (references followed). False when it does not convert.
bool variantToText(const kova::com::VARIANT& value, std::u16string* text);

}  // namespace setstore
