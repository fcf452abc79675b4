// Setting.ini through the platform's private-profile functions.
#include "link/ProfileSettings.h"

#include <array>

#include "kova/profile.h"

namespace kova::vr31 {

int ProfileSettings::getInt(std::string_view section, std::string_view key,
                            int defaultValue) const {
    // The path is converted on every call, and the file is read anew each time.
    return kova::profile::getInt(section, key, defaultValue, file_.string());
}

std::string ProfileSettings::getString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue) const {
    // Copies are made because the profile functions take NUL-terminated strings, which a
    // string_view does not promise.
    const std::string s(section), k(key), d(defaultValue), file = file_.string();
    std::array<char, 256> buffer{};
    const auto n = kova::profile::getString(s.c_str(), k.c_str(), d.c_str(), buffer.data(),
                                            static_cast<std::uint32_t>(buffer.size()), file);
    // The result is sized by the count the profile function returns, so a value longer than the
    // 256-character buffer comes back only as far as it fit.
    return std::string(buffer.data(), n);
}

}  // namespace kova::vr31
