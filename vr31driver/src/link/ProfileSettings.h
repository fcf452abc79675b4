// Settings read from an INI file through the private-profile functions (Setting.ini).
#pragma once

#include <filesystem>

#include "link/LinkConfig.h"

namespace kova::vr31 {

class ProfileSettings final : public SettingsSource {
  public:
    explicit ProfileSettings(std::filesystem::path file) : file_(std::move(file)) {}
    int getInt(std::string_view section, std::string_view key, int defaultValue) const override;
    // Reads into a 256-character buffer, as the link settings are read.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const override;

  private:
    std::filesystem::path file_;
};

}  // namespace kova::vr31
