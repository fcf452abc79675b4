// Splitting an editor key name into its hive and the path below it.
#include "KeyPath.h"

namespace kova::regtool {

std::string KeyPath::fullName() const {
    std::string name(registry::hiveName(hive));
    if (!subkey.empty()) name += "\\" + subkey;
    return name;
}

std::optional<KeyPath> parseKeyPath(std::string_view text) {
    while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    const std::size_t slash = text.find('\\');
    const auto hive = registry::parseHiveName(text.substr(0, slash), /*allowShortNames=*/true);
    if (!hive) return std::nullopt;
    KeyPath path;
    path.hive = *hive;
    if (slash != std::string_view::npos) {
        path.subkey = std::string(text.substr(slash + 1));
        if (path.subkey.empty() || path.subkey.find("\\\\") != std::string::npos)
            return std::nullopt;
    }
    return path;
}

}  // namespace kova::regtool
