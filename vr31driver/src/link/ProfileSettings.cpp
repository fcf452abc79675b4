// Setting.ini through the profile functions.
// TEMPORARY: a minimal reader until the platform profile functions are wired in.
#include "link/ProfileSettings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace kova::vr31 {

namespace {

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> lookup(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key) {
    std::ifstream in(file);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            inSection = sameName(trim(std::string_view(t).substr(1, t.size() - 2)), section);
            continue;
        }
        const auto eq = t.find('=');
        if (inSection && eq != std::string::npos && sameName(trim(t.substr(0, eq)), key))
            return trim(t.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace

int ProfileSettings::getInt(std::string_view section, std::string_view key,
                            int defaultValue) const {
    const auto value = lookup(file_, section, key);
    return value ? std::atoi(value->c_str()) : defaultValue;
}

std::string ProfileSettings::getString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue) const {
    auto value = lookup(file_, section, key);
    std::string out = value ? *value : std::string(defaultValue);
    if (out.size() > 255) out.resize(255);
    return out;
}

}  // namespace kova::vr31
