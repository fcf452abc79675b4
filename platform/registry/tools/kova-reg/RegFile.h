// The .reg text format that export writes and import reads: a header line, "[key]" lines,
// "[-key]" deletion lines and "name"=data lines. Pure text: nothing here touches the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/registry.h"

namespace kova::regtool {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kRegFileHeader4 = "REGEDIT4";

// One "name"=data line (with its continuation lines), ending in a newline. The empty name is
// written as @.
std::string formatValueLine(std::string_view name, registry::ValueType type,
                            std::span<const std::uint8_t> data);

// One entry of a .reg file, in file order.
struct RegEntry {
    enum Kind { kKey, kDeleteKey, kValue, kDeleteValue } kind = kKey;
    int line = 0;      // where it starts, for messages
    std::string key;   // kKey, kDeleteKey: the full key name as written
    std::string name;  // kValue, kDeleteValue
    registry::ValueType type = registry::REG_NONE;
    std::vector<std::uint8_t> data;
};

// Parses a whole file (UTF-8, or UTF-16LE or UTF-8 with a byte-order mark). nullopt with
// `*error` ("line N: reason") on the first fault, so a bad file changes nothing.
std::optional<std::vector<RegEntry>> parseRegFile(std::span<const std::uint8_t> file,
                                                  std::string* error);

}  // namespace kova::regtool
