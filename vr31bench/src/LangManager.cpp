// Language selection and text lookup over the INI functions of the platform layer; the embedded
// files come from the program's Qt resources.
#include "vr31bench/LangManager.h"

#include <QFile>
#include <algorithm>
#include <fstream>
#include <vector>

#include "kova/profile.h"
#include "vr31bench/Texts.h"

namespace vr31bench {
namespace {

constexpr std::string_view kChineseResource = ":/vr31bench/Language/Multi_ch.ini";
constexpr std::string_view kEnglishResource = ":/vr31bench/Language/Multi_eng.ini";
constexpr std::string_view kSettingResource = ":/vr31bench/Setting.ini";
// Texts are cut to 999 characters, before any escapes are converted.
constexpr std::size_t kTextBuffer = 1000;

// The search resumes after the inserted text, so a replacement is never searched again; "a\\nb"
// becomes a, a line feed, b.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Keeps regular files whose extension is .ini in any letter case. A folder that cannot be read
// gives an empty or partial list.
std::vector<std::filesystem::path> languageFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".ini" && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the order a directory listing of NTFS gives
    return files;
}

}  // namespace

std::string readLanguageText(const std::filesystem::path& file, std::string_view section,
                             std::string_view key) {
    // A missing key yields kNotFound, which goes through the same cut and conversion.
    std::string text = kova::profile::getString(section, key, kNotFound, file.string());
    if (text.size() > kTextBuffer - 1) text.resize(kTextBuffer - 1);
    replaceAll(text, "\\r", "\r");
    replaceAll(text, "\\n", "\n");
    return text;
}

// Returns false when the resource cannot be opened or the target cannot be written; an existing
// target is overwritten.
bool writeEmbedded(std::string_view resource, const std::filesystem::path& target) {
    QFile in(QString::fromUtf8(resource.data(), static_cast<qsizetype>(resource.size())));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    return static_cast<bool>(out.flush());
}

CLangManager::CLangManager(std::filesystem::path baseDir)
    : baseDir_(std::move(baseDir)), settingPath_(baseDir_ / "Setting.ini") {
    std::error_code ec;
    // A default Setting.ini is written only when none exists, so user settings survive.
    if (!std::filesystem::exists(settingPath_, ec)) writeEmbedded(kSettingResource, settingPath_);
    SelectLanguage({});
}

// An empty name means the saved language, or English. The first language file whose [Setting]
// Language value matches is used; "NULL" is the default there, so a file without the key matches
// only the name "NULL". With no match, the embedded files are written out again and English is
// used. The chosen name is saved back.
void CLangManager::SelectLanguage(std::string name) {
    if (name.empty())
        name = kova::profile::getString("Setting", "Language", "English", settingPath_.string());
    languageFile_.clear();
    for (const auto& file : languageFiles(baseDir_ / "Language")) {
        if (kova::profile::getString("Setting", "Language", "NULL", file.string()) == name) {
            languageFile_ = file;
            break;
        }
    }
    if (languageFile_.empty()) {
        extractLanguageFiles();
        languageFile_ = baseDir_ / "Language" / "Multi_eng.ini";
        name = "English";
    }
    language_ = name;
    chinese_ = name == "Chinese";
    kova::profile::writeString("Setting", "Language", language_.c_str(), settingPath_.string());
}

void CLangManager::extractLanguageFiles() {
    std::error_code ec;
    std::filesystem::create_directories(baseDir_ / "Language", ec);
    // A read-only folder is tolerated: the lookups then yield their defaults.
    writeEmbedded(kEnglishResource, baseDir_ / "Language" / "Multi_eng.ini");
    writeEmbedded(kChineseResource, baseDir_ / "Language" / "Multi_ch.ini");
}

std::string CLangManager::GetString(std::string_view key) const {
    return readLanguageText(languageFile_, "String", key);
}

std::string CLangManager::GetText(std::string_view section, std::string_view key) const {
    return readLanguageText(languageFile_, section, key);
}

// Unlike GetString, the text is neither cut nor unescaped, and a missing key gives an empty
// string.
std::string CLangManager::GetLabel(std::string_view key) const {
    return kova::profile::getString("String", key, "", languageFile_.string());
}

// The returned texts are a loaded snapshot; a later SelectLanguage does not change them.
CTexts CLangManager::texts() const {
    CTexts texts(languageFile_);
    texts.load();
    return texts;
}

}  // namespace vr31bench
