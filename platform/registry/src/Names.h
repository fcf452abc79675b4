// Rules on names shared inside the registry library: key path splitting, name limits and the
// fixed row ids of the hive roots. Not a public interface.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kova/registry.h"

namespace kova::registry::detail {

// Splits "a\b\c" into its components. A trailing backslash is ignored; an empty path gives no
// component; a leading or doubled backslash, or a component longer than kMaxKeyNameLength,
// gives 87.
ErrorCode splitKeyPath(std::string_view path, std::vector<std::string_view>* parts);

// 87 for a value name longer than kMaxValueNameLength, otherwise 0.
ErrorCode checkValueName(std::string_view name);

// The row id of a hive's root key; 0 for a number that is no hive.
std::int64_t hiveRootId(Hive hive);

// Whether a key row is one of the hive roots, which are never deleted.
inline bool isHiveRoot(std::int64_t id) {
    return id >= 1 && id <= 5;
}

// All hives, in the order of their row ids.
inline constexpr Hive kAllHives[] = {kClassesRoot, kCurrentUser, kLocalMachine, kUsers,
                                     kCurrentConfig};

}  // namespace kova::registry::detail
