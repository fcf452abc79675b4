// The log server's configuration file, "KovaAnnalist.cfg" beside the executable: the `option`
// values and one LogSectionConfig per section, "default" always built in. Read once and only
// read afterwards. Not here: the registry start-up values (ServerSettings).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "LogSectionConfig.h"

namespace annalist {

inline constexpr std::string_view kConfigFileName = "KovaAnnalist.cfg";
inline constexpr std::string_view kDefaultSection = "default";

class LogConfig {
  public:
    // Reads the file; nullopt when it does not exist (the server then cannot run).
    static std::optional<LogConfig> read(const std::filesystem::path& file);

    // A configuration with only the given options and sections (for tests and tools).
    LogConfig(LogOptions options, std::map<std::string, LogSectionConfig> sections);

    const LogOptions& options() const { return options_; }

    // The section of that name (lower case, exact match); "default" when there is none.
    const LogSectionConfig& section(std::string_view lowerCaseName) const;
    bool hasSection(std::string_view lowerCaseName) const;

    // The configuration file of this executable.
    static std::filesystem::path besideExecutable();

  private:
    LogOptions options_;
    std::map<std::string, LogSectionConfig, std::less<>> sections_;  // "default" included
};

}  // namespace annalist
