// The denominations the module accepts: the tool's table of names and codes (value byte, then
// currency byte), reading a 'K' or 'P' reply into names, building the 60 bytes of a 'W' request
// from the checked names, and the lines of a 'W' reply.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

struct Denomination {
    const char* name;       // at most 22 characters; empty for an unused entry
    std::uint8_t value;     // the value byte
    std::uint8_t currency;  // the currency byte
};

inline constexpr std::size_t kDenominationEntries = 30;
inline constexpr std::size_t kSetConfigBytes = 60;  // 30 codes of two bytes, zero-filled
inline constexpr unsigned int kDenominationTimeoutMs = 50;

const std::array<Denomination, kDenominationEntries>& denominationTable();

// For every two-byte code of `data` that equals a table entry's code, that entry's name, in the
// order of the data (an odd last byte is ignored).
std::vector<std::string> denominationNames(std::span<const std::uint8_t> data);

// For every checked item, every table entry whose name contains the item's text as whole words
// contributes its code (once), up to 30 codes; the rest is zero.
std::array<std::uint8_t, kSetConfigBytes> setConfigData(const std::vector<std::string>& checked);

// What a denomination command shows, from its reply.
struct DenominationOutcome {
    bool ok = false;                 // status 's'
    std::vector<std::string> names;  // 'K' and 'P': the names to list, checked
    std::string line;                // "Read successful!", "Set successful!", "operate failed!"
                                     // or the "Wrong money code[i]:0x.." list
};

// 'K' (supported) or 'P' (configured), read with a 50 ms time-out.
DenominationOutcome readDenominations(OVR31Dev& dev, const CTexts& texts, char command,
                                      tReturnData& ret);
// 'W' with the codes of the checked names.
DenominationOutcome writeDenominations(OVR31Dev& dev, const CTexts& texts,
                                       const std::vector<std::string>& checked, tReturnData& ret);

// "Wrong money code[0]:0x234 " for every code pair of a 'w' reply (the bytes in hexadecimal
// without leading zeros, as the module's service staff know them).
std::string wrongCodeLines(const CTexts& texts, std::span<const std::uint8_t> data);

}  // namespace vr31bench
