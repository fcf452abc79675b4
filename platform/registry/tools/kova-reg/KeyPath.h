// Key names as people type them to the editor: "HKLM\Software\Kova" or the long root names.
// Not a registry operation: this only splits and names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kova/registry.h"

namespace kova::regtool {

struct KeyPath {
    registry::Hive hive = registry::kLocalMachine;
    std::string subkey;  // without leading or trailing backslash; empty for the root itself

    // "HKEY_LOCAL_MACHINE\Software\Kova", as query and export print it.
    std::string fullName() const;
};

// Parses a root (long or short name, any case) and an optional path; nullopt for an unknown root,
// a remote name ("\\machine\...") or an empty path component.
std::optional<KeyPath> parseKeyPath(std::string_view text);

}  // namespace kova::regtool
