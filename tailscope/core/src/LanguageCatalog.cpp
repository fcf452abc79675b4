// Language files are INI files read with the profile functions; a file with a UTF-8 byte-order
// mark (as the shipped ones are) reads the same whatever the ANSI code page.
#include "tailscope/LanguageCatalog.h"

#include <algorithm>
#include <cstdlib>

#include "kova/profile.h"

namespace tailscope {

namespace profile = kova::profile;

namespace {
// A value that no text contains, to tell a missing key from an empty one.
constexpr const char* kMissing = "\x01missing\x01";
}  // namespace

int LanguageCatalog::userDefaultLanguage() {
    // The first of these that is set and non-empty decides: a value starting with "zh" (say
    // "zh_CN.UTF-8") gives Chinese, any other value English. An empty LC_ALL falls through to the
    // next variable.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && v[0] != '\0')
            return std::string(v).rfind("zh", 0) == 0 ? kChinese : kEnglish;
    }
    return kEnglish;
}

std::vector<std::filesystem::path> LanguageCatalog::languageFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that cannot be read leaves the list empty instead of throwing. Sorting fixes the
    // order that menuEntries and checkedEntry index by.
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
        if (e.path().extension() == ".lng") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void LanguageCatalog::load() {
    const std::string config = configFile().string();
    const int id = profile::getInt("Main", "Language", userDefaultLanguage(), config);
    defaultFlag_ = profile::getInt("Main", "D_Flag", 0, config) == 1;
    current_.clear();
    // Id 0 loads no file: current_ stays empty, so every lookup returns nothing.
    if (id == 0) return;
    for (const auto& f : languageFiles()) {
        // The first file in sorted order whose own id matches is taken. Its id is written back, so
        // an id that came from the environment's default is then stored.
        if (profile::getInt("Language", "Language", 0, f.string()) == id) {
            current_ = f;
            profile::writeString("Main", "Language", std::to_string(id).c_str(), config);
            return;
        }
    }
}

std::vector<std::string> LanguageCatalog::menuEntries() const {
    std::vector<std::string> names;
    for (const auto& f : languageFiles()) {
        // The cap counts only the entries kept; files whose id is 0 or missing are left out and
        // not counted.
        if (names.size() >= kMaxMenuEntries) break;
        if (profile::getInt("Language", "Language", 0, f.string()) != 0)
            names.push_back(f.stem().string());
    }
    return names;
}

bool LanguageCatalog::switchTo(std::size_t position) {
    struct Binding {
        const char* file;
        int id;
        bool defaultFlag;
    };
    // Positions map to these fixed files, not to menuEntries. Positions 0 and 2 load the same file
    // and differ only in the default flag.
    static constexpr Binding kBindings[] = {
        {kChineseFileName, kChinese, true},
        {kEnglishFileName, kEnglish, false},
        {kChineseFileName, kChinese, false},
    };
    // A position past the table changes nothing.
    if (position >= std::size(kBindings)) return false;
    const Binding& b = kBindings[position];
    current_ = folder_ / b.file;
    defaultFlag_ = b.defaultFlag;
    const std::string config = configFile().string();
    // The file and flag are switched even when a write fails. D_Flag is not written when the
    // Language write fails.
    return profile::writeString("Main", "Language", std::to_string(b.id).c_str(), config) &&
           profile::writeString("Main", "D_Flag", b.defaultFlag ? "1" : "0", config);
}

std::optional<std::string> LanguageCatalog::currentValue(const std::string& section,
                                                         const std::string& key) const {
    if (current_.empty()) return std::nullopt;
    // The sentinel tells a missing key (nullopt) from one set to an empty value. Values longer
    // than 1024 bytes are cut to 1024.
    std::string v = profile::getString(section, key, kMissing, current_.string());
    if (v == kMissing) return std::nullopt;
    if (v.size() > 1024) v.resize(1024);
    return v;
}

std::string LanguageCatalog::text(int key, const std::string& fallback) const {
    return currentValue("Text", std::to_string(key)).value_or(fallback);
}

std::vector<std::string> LanguageCatalog::columnTitles() const {
    std::vector<std::string> titles;
    if (current_.empty()) return titles;
    // The count is kept between 0 and 64. A missing title shows as "*", and each title is cut to
    // 19 bytes.
    const int n = std::clamp(profile::getInt("Text", "C_COLUMNS", 0, current_.string()), 0, 64);
    for (int i = 0; i < n; ++i) {
        std::string t = currentValue("Text", std::to_string(i)).value_or("*");
        if (t.size() > 19) t.resize(19);
        titles.push_back(t);
    }
    return titles;
}

std::optional<std::string> LanguageCatalog::menuText(const std::string& key) const {
    return currentValue("TAILSCOPE", key);
}

std::optional<std::string> LanguageCatalog::dialogText(const std::string& section, int key) const {
    return currentValue(section, std::to_string(key));
}

std::string LanguageCatalog::fontName() const {
    std::string name = currentValue("Language", "FontName").value_or("");
    if (name.size() > 31) name.resize(31);
    return name;
}

int LanguageCatalog::fontSize() const {
    // Gives 0 when no file is loaded or the key is missing.
    return current_.empty() ? 0 : profile::getInt("Language", "FontSize", 0, current_.string());
}

std::optional<std::size_t> LanguageCatalog::checkedEntry() const {
    // Position 0 stands for the default flag, so a match at entry `i` is reported as `i + 1`. The
    // match is by the loaded file's stem, and nothing matches when no file is loaded.
    if (defaultFlag_) return 0;
    const auto entries = menuEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!current_.empty() && current_.stem().string() == entries[i]) return i + 1;
    }
    return std::nullopt;
}

}  // namespace tailscope
