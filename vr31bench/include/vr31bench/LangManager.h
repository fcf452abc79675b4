// The tool's language object: where Setting.ini and the language files live, which language file
// is current, and reading its texts. The embedded language files and the default Setting.ini are
// written out when missing. Not thread-safe: owned by the user-interface thread; workers get a
// CTexts snapshot instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vr31bench {

class CTexts;

class CLangManager {
  public:
    // `baseDir` is the executable's folder; tests pass a temporary one.
    explicit CLangManager(std::filesystem::path baseDir);

    // Chooses the language file whose [Setting] Language equals `name` (empty: the one named in
    // Setting.ini, default English); with none, writes both embedded files out and uses English.
    // The choice is written back to Setting.ini.
    void SelectLanguage(std::string name);

    // A [String] value, or "Not found"; \r and \n escapes become CR and LF.
    std::string GetString(std::string_view key) const;
    // A value of any section of the current language file, or "Not found".
    std::string GetText(std::string_view section, std::string_view key) const;
    // A [String] value as it stands (no escapes replaced), empty when missing: dialog relabelling.
    std::string GetLabel(std::string_view key) const;

    bool isChinese() const { return chinese_; }
    const std::string& language() const { return language_; }
    const std::filesystem::path& baseDir() const { return baseDir_; }
    const std::filesystem::path& settingPath() const { return settingPath_; }
    const std::filesystem::path& languageFile() const { return languageFile_; }

    // The seven string arrays and the lookups, as a value a worker may keep.
    CTexts texts() const;

  private:
    void extractLanguageFiles();

    std::filesystem::path baseDir_;
    std::filesystem::path settingPath_;
    std::filesystem::path languageFile_;
    std::string language_;
    bool chinese_ = false;
};

// The texts every missing key yields.
inline constexpr std::string_view kNotFound = "Not found";

// Reads `key` of `section` in `file` as the tool reads texts: at most 999 characters, escapes
// replaced, "Not found" when missing.
std::string readLanguageText(const std::filesystem::path& file, std::string_view section,
                             std::string_view key);

// Writes an embedded resource (":/vr31bench/...") byte for byte to `target`; false on failure.
bool writeEmbedded(std::string_view resource, const std::filesystem::path& target);

}  // namespace vr31bench
