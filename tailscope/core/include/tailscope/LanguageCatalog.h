// The viewer's language folder: Config.ini (the chosen language identifier and whether "Default"
// was chosen) and the *.lng files with column titles, message texts, menu texts, dialog texts and
// the dialog font. Texts come back in the ANSI code page, as the profile functions give them.
// Not thread-safe: the window's thread owns it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tailscope {

class LanguageCatalog {
  public:
    static constexpr int kEnglish = 1033;
    static constexpr int kChinese = 2052;
    static constexpr std::size_t kMaxMenuEntries = 50;

    explicit LanguageCatalog(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }

    // The user's default language identifier: 2052 for a zh locale in LC_ALL, LC_MESSAGES or LANG,
    // else 1033.
    static int userDefaultLanguage();

    // Start-up: reads Config.ini and finds the first language file (in name order) with that
    // identifier; writes the identifier back when one is found.
    void load();

    bool hasCurrent() const { return !current_.empty(); }
    const std::filesystem::path& currentFile() const { return current_; }
    bool defaultChosen() const { return defaultFlag_; }

    // The language files offered in the submenu: Language not 0, name order, at most 50; the names
    // without ".lng".
    std::vector<std::string> menuEntries() const;
    // Position 0 "Default", 1 English.lng, 2 简体中文.lng; others change nothing (false).
    bool switchTo(std::size_t position);

    // Section Text: a numbered message with its default.
    std::string text(int key, const std::string& fallback) const;
    // Column titles (C_COLUMNS of them; a missing title is "*"); none without a language file.
    std::vector<std::string> columnTitles() const;
    // A menu entry's text by its key, when the language file has one ("" means a separator).
    std::optional<std::string> menuText(const std::string& key) const;
    // A dialog's text (section FILTER, HISTORYDEPTH, INFOFIND, INF0ABOUT; key "0" the caption).
    std::optional<std::string> dialogText(const std::string& section, int key) const;
    std::string fontName() const;
    int fontSize() const;

    // The index of the submenu entry to check: 0 for "Default", else 1 + the entry of the current
    // file; nothing when neither applies.
    std::optional<std::size_t> checkedEntry() const;

  private:
    std::filesystem::path configFile() const { return folder_ / "Config.ini"; }
    std::vector<std::filesystem::path> languageFiles() const;
    std::optional<std::string> currentValue(const std::string& section,
                                            const std::string& key) const;

    std::filesystem::path folder_;
    std::filesystem::path current_;
    bool defaultFlag_ = false;
};

// The shipped language file names, as the submenu binds them.
inline constexpr const char* kEnglishFileName = "English.lng";
inline constexpr const char* kChineseFileName =
    "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87.lng";

}  // namespace tailscope
