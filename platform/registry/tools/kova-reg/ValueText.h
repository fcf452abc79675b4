// Value types and data as the editor shows and takes them on the command line: type names,
// query's one-line data form and /d data parsed per type. The .reg file forms are in RegFile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/registry.h"

namespace kova::regtool {

// "REG_SZ" and so on; "REG_0x<n>" for a number without a name.
std::string typeName(registry::ValueType type);
// The types `add /t` takes (any case); nullopt for others.
std::optional<registry::ValueType> parseTypeName(std::string_view name);

// The data column of query: text for strings, 0x hexadecimal for DWORDs, the strings of a
// REG_MULTI_SZ joined by "\0", upper-case hexadecimal digits for everything else.
std::string formatData(registry::ValueType type, std::span<const std::uint8_t> data);

// /d data of `add`: the stored bytes of `type`, or nullopt with `*error` saying why.
// REG_DWORD takes decimal or 0x hexadecimal up to 0xFFFFFFFF; REG_BINARY hexadecimal digit pairs;
// REG_MULTI_SZ strings split at `separator` ("\0" unless /s gave another).
std::optional<std::vector<std::uint8_t>> parseData(registry::ValueType type, std::string_view text,
                                                   std::string_view separator, std::string* error);

// Parses hexadecimal digits; nullopt on anything else or an empty text.
std::optional<std::uint32_t> parseHex32(std::string_view digits);

}  // namespace kova::regtool
