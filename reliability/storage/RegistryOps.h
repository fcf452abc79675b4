// The numbered registry writes of the kill scenario: what write N does, and how to tell from the
// database whether it took effect, so that a writer that was killed can be judged write by write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kova/registry.h"

namespace kova::reliability::storage {

using kova::ErrorCode;

enum class WriteMode {
    kValues,  // one value per write: new binary values of many sizes, and one DWORD replaced
    kTrees,   // one deep key chain created, or one whole tree deleted, per write
};

inline constexpr const char* kValuesKey = "SOFTWARE\\KovaReliability\\KillValues";
inline constexpr const char* kTreesKey = "SOFTWARE\\KovaReliability\\KillTrees";
inline constexpr int kTreeDepth = 24;

// Performs write `n` (n >= 1) of `mode`; the registry's error code.
ErrorCode performWrite(WriteMode mode, std::uint64_t n);

// Values mode: write n sets value "v<n>" to these bytes, except every third write, which sets
// the DWORD "Last" to n.
bool writesLast(std::uint64_t n);
std::vector<std::uint8_t> payload(std::uint64_t n);

// Trees mode: write n creates "T<n>" with a chain of kTreeDepth subkeys in one call, except
// every fourth, which deletes the tree "T<n-1>" in one call.
bool deletesTree(std::uint64_t n);

// What the database holds of write n's object: for a value, whether it is there (an error text
// when it is there but wrong); for a tree, whether it is there whole, absent, or partial (an
// error text).
struct Observation {
    bool present = false;
    std::optional<std::string> fault;
};
Observation observeValue(std::uint64_t n);
Observation observeTree(std::uint64_t n);
// The DWORD "Last", nothing when missing.
std::optional<std::uint32_t> observeLast();

}  // namespace kova::reliability::storage
