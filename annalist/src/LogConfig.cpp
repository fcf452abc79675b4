// Reading the configuration file through the profile functions, section by section.
#include "LogConfig.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "kova/fs.h"
#include "kova/profile.h"
#include "kova/text.h"

namespace annalist {
namespace {

// Profile paths, file names and section names are lower-cased the way the server compares them.
std::string lower(std::string_view s) {
    return kova::text::foldAsciiCase(s, kova::text::ansiCodePage());
}

// Longest path kept from a string setting.
constexpr std::size_t kMaxPathLength = 255;

std::string readPath(std::string_view section, std::string_view key, std::string_view fallback,
                     const std::string& file) {
    std::string value = kova::profile::getString(section, key, fallback, file);
    if (value.size() > kMaxPathLength) value.resize(kMaxPathLength);
    return value;
}

LogSectionConfig readSection(const std::string& name, const std::string& file) {
    auto num = [&](std::string_view key) {
        return kova::profile::getInt(name, key, kMissing, file);
    };
    LogSectionConfig::Raw raw;
    raw.debugMode = num("DebugMode");
    raw.logTraceLevel = num("LogTraceLevel");
    raw.fileCrypt = num("FileCrypt");
    raw.infoCrypt = num("InfoCrypt");
    raw.deviceFieldCrypt = num("DeviceFieldCrypt");
    raw.maxQueueCount = num("MaxQueueCount");
    raw.maxFileSize = num("MaxFileSize");
    raw.maxFreeDisk = num("MaxFreeDisk");
    raw.maxLogLength = num("MaxLogLength");
    raw.maxRebuildDate = num("MaxRebuildDate");
    raw.rebuildFileType = num("RebuildFileType");
    LogSectionConfig c = LogSectionConfig::fromRaw(raw);
    c.fileName = lower(readPath(name, "FileName", "ErrorFileName", file));
    // An empty value counts as no further file.
    for (auto [key, slot] :
         {std::pair{"FileName1", &c.fileName1}, std::pair{"FileName2", &c.fileName2}}) {
        std::string v = lower(readPath(name, key, "", file));
        if (!v.empty()) *slot = std::move(v);
    }
    return c;
}

// The section names are read into a buffer of this many characters: names past it are not
// configured, and their clients log through "default".
constexpr std::uint32_t kSectionNamesBuffer = 8000;

// The names that fit whole into the buffer. The profile functions cut the first name that does
// not fit; a cut name is no section of the file, so it ends the list.
std::vector<std::string> sectionNamesWithinBuffer(const std::string& file) {
    std::vector<char> buffer(kSectionNamesBuffer);
    const std::uint32_t length =
        kova::profile::getSectionNames(buffer.data(), kSectionNamesBuffer, file);
    std::vector<std::string> whole = kova::profile::getSectionNames(file);
    std::erase_if(whole, [](const std::string& name) { return name.empty(); });
    std::vector<std::string> names;
    for (std::size_t at = 0, i = 0; at < length && i < whole.size(); ++i) {
        const std::string_view name(buffer.data() + at);
        if (name != whole[i]) break;
        names.emplace_back(name);
        at += name.size() + 1;
    }
    return names;
}

}  // namespace

LogConfig::LogConfig(LogOptions options, std::map<std::string, LogSectionConfig> sections)
    : options_(std::move(options)) {
    for (auto& [name, config] : sections) sections_.emplace(name, std::move(config));
    sections_.insert_or_assign(std::string(kDefaultSection),
                               LogSectionConfig::builtInDefault(options_));
}

std::optional<LogConfig> LogConfig::read(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const std::string file = path.string();

    LogOptions options;
    options.logDefault = kova::profile::getInt("option", "LogDefault", 0, file) == 1;
    options.defaultPath = lower(readPath("option", "DefaultPath", options.defaultPath, file));
    options.journalForward = kova::profile::getInt("option", "JournalForward", 0, file) == 1;

    std::map<std::string, LogSectionConfig> sections;
    for (const std::string& rawName : sectionNamesWithinBuffer(file)) {
        const std::string name = lower(rawName);
        if (name == "kovaannalistcomment" || name == kDefaultSection || name == "option") continue;
        // A name seen twice keeps its first settings (the profile functions read the first too).
        if (sections.count(name)) continue;
        sections.emplace(name, readSection(rawName, file));
    }
    return LogConfig(std::move(options), std::move(sections));
}

const LogSectionConfig& LogConfig::section(std::string_view lowerCaseName) const {
    auto it = sections_.find(lowerCaseName);
    if (it == sections_.end()) it = sections_.find(kDefaultSection);
    return it->second;
}

bool LogConfig::hasSection(std::string_view lowerCaseName) const {
    return lowerCaseName != kDefaultSection && sections_.count(lowerCaseName) != 0;
}

std::filesystem::path LogConfig::besideExecutable() {
    return kova::fs::moduleDirectory() / std::string(kConfigFileName);
}

}  // namespace annalist
