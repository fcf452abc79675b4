// The language object and the texts: selection and fallback, extraction, escapes, the arrays, and
// the error-code and machine-state lookups, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "kova/profile.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/LangManager.h"
#include "vr31bench/Texts.h"

namespace {

using vr31bench::CLangManager;
using vr31bench::CTexts;
namespace fs = std::filesystem;

// "<missing>" as the default lets a test tell an absent key from an empty value.
class LanguageTest : public kova::testsupport::RootedTest {
  protected:
    fs::path dir() const { return root() / "bench"; }
    void SetUp() override { fs::create_directories(dir()); }
    std::string setting(const char* section, const char* key) const {
        return kova::profile::getString(section, key, "<missing>",
                                        (dir() / "Setting.ini").string());
    }
};

// Building on an empty folder writes Setting.ini with its defaults and both language files, then
// picks English.
TEST_F(LanguageTest, FirstStartWritesSettingAndBothLanguageFilesAndUsesEnglish) {
    CLangManager lang(dir());
    EXPECT_EQ(setting("VR31", "COMMTYPE"), "1");
    EXPECT_EQ(setting("VR31USB", "ExtendStr"), "VID:0471,PID:0122");
    EXPECT_EQ(setting("TIRECOUNT", "CustCount"), "0");
    EXPECT_TRUE(fs::exists(dir() / "Language" / "Multi_ch.ini"));
    EXPECT_EQ(lang.language(), "English");
    EXPECT_FALSE(lang.isChinese());
    EXPECT_EQ(lang.GetString("IDR_MENU_ERROR"), "E&rrorCode");
    // Unknown keys give "Not found" rather than an empty text.
    EXPECT_EQ(lang.GetString("no_such_key"), "Not found");
}

// The choice is written to Setting.ini, so a new manager on the same folder reads it back.
TEST_F(LanguageTest, ChoosingChineseSwitchesAndPersists) {
    CLangManager lang(dir());
    lang.SelectLanguage("Chinese");
    EXPECT_TRUE(lang.isChinese());
    EXPECT_EQ(lang.GetString("IDD_DIALOG_TAB1"), "常规测试");
    EXPECT_EQ(setting("Setting", "Language"), "Chinese");
    CLangManager again(dir());
    EXPECT_TRUE(again.isChinese()) << "the choice survives a restart";
}

// When the Chinese file is missing, the manager writes it out again but stays on English, and
// records English in the settings. The second selection then finds the restored file.
TEST_F(LanguageTest, DeletedChineseFileIsWrittenOutAgainAndEnglishUsed) {
    CLangManager lang(dir());
    fs::remove(dir() / "Language" / "Multi_ch.ini");
    lang.SelectLanguage("Chinese");
    EXPECT_EQ(lang.language(), "English");
    EXPECT_FALSE(lang.isChinese());
    EXPECT_TRUE(fs::exists(dir() / "Language" / "Multi_ch.ini"));
    EXPECT_EQ(setting("Setting", "Language"), "English");
    lang.SelectLanguage("Chinese");
    EXPECT_TRUE(lang.isChinese());
}

// The Chinese file is found by its Setting Language value, not by its name.
TEST_F(LanguageTest, AChineseFileUnderAnotherNameIsFound) {
    fs::create_directories(dir() / "Language");
    {
        std::ofstream out(dir() / "Language" / "Mine.ini");
        // In the C++ literal, "\\r\\n" puts a backslash, an r, a backslash and an n into the file.
        out << "[Setting]\r\nLanguage=Chinese\r\n[String]\r\nIDR_MENU_FILE=Mine\\r\\nfile\r\n";
    }
    CLangManager lang(dir());  // English wanted: nothing matches, both files are written
    lang.SelectLanguage("Chinese");
    EXPECT_TRUE(lang.isChinese());
    EXPECT_EQ(lang.languageFile().filename(), "Mine.ini");
    EXPECT_EQ(lang.GetString("IDR_MENU_FILE"), "Mine\r\nfile") << "escapes replaced";
    EXPECT_EQ(lang.GetLabel("IDR_MENU_FILE"), "Mine\\r\\nfile") << "labels keep them";
}

// common(10) returns "END" and index 11 is empty, so reading stops after the END entry.
TEST_F(LanguageTest, ArraysStopAtEndOrAfterOneHundredEntries) {
    CLangManager lang(dir());
    CTexts texts = lang.texts();
    EXPECT_EQ(texts.common(7), "ErrorCode:");
    EXPECT_EQ(texts.common(10), "END");
    EXPECT_EQ(texts.common(11), "");
    EXPECT_EQ(texts.communication(9), "Set communication fail!");
    EXPECT_EQ(texts.at(CTexts::Tab3, 26), "Tired test is working!");

    fs::create_directories(dir() / "Other");
    const fs::path file = dir() / "Other" / "NoEnd.ini";
    for (int i = 0; i < 120; ++i)
        kova::profile::writeString("String", ("g_strTab2[" + std::to_string(i) + "]").c_str(),
                                   ("t" + std::to_string(i)).c_str(), file.string());
    // A CTexts built on a file path holds no texts until load() is called.
    CTexts noEnd(file);
    noEnd.load();
    // Without END, only indexes 0 to 99 are read. Past that limit the text is "", while a key
    // absent from the file gives "Not found".
    EXPECT_EQ(noEnd.at(CTexts::Tab2, 99), "t99");
    EXPECT_EQ(noEnd.at(CTexts::Tab2, 100), "");
    EXPECT_EQ(noEnd.common(0), "Not found");
}

TEST_F(LanguageTest, ErrorCodesAreLookedUpInHexadecimal) {
    CLangManager lang(dir());
    const CTexts texts = lang.texts();
    struct Case {
        unsigned code;
        const char* text;
    } cases[] = {{0x10, "Channel Error!"},
                 {0x3000, "Main motor clockwise fail."},
                 {0x0245, "Can not identify, reject code is 45;"},
                 {0x0200, "Can not identify, reject code is 00;"},
                 {0x0299, "Can not identify, reject code is 99;"},
                 {10, "Not found"},
                 {0x9003, "Command is not support."}};
    // Codes are looked up as hex digits. 0x10 is found, while decimal 10 (hex a) is not. A 0x02xx
    // code puts its low byte into the reject text as two hex digits: 0x0245 gives 45.
    for (const auto& c : cases) EXPECT_EQ(texts.errorText(c.code), c.text) << std::hex << c.code;
    EXPECT_EQ(texts.errorLine('e', 0x3000), "ErrorCode: e3000 Main motor clockwise fail.");
    EXPECT_EQ(texts.errorTextTyped("3000"), "Main motor clockwise fail.");
    // 12288 is 0x3000 written in decimal, but typed text is used as the key unchanged, so it is
    // not found.
    EXPECT_EQ(texts.errorTextTyped("12288"), "Not found") << "typed text is taken as it stands";
    lang.SelectLanguage("Chinese");
    EXPECT_EQ(lang.texts().errorText(0x0245), "不能识别的钞票,拒钞码45;");
    EXPECT_EQ(lang.texts().errorText(0x8016), "压钞失败后有退钞");
}

TEST_F(LanguageTest, MachineStateTexts) {
    CLangManager lang(dir());
    const CTexts texts = lang.texts();
    struct Case {
        unsigned short word;
        const char* text;
    } cases[] = {
        {0x0103, "Machine is ready to accept cash.\r\nCash in the entrance\r\n"},
        {0x0011, "Machine is busy.\r\nTest Mode\r\n"},
        {0x0000, "Machine is idle.\r\n"},
        {0x0620, "Machine is idle.\r\nTired Mode\r\nCashBox is full\r\nCashBox is not exist.\r\n"},
        {0x0005, ""}};
    // Each state word gives one line per part it matches. 0x0005 matches none and gives "".
    for (const auto& c : cases) EXPECT_EQ(texts.macStateText(c.word), c.text) << std::hex << c.word;
}

TEST_F(LanguageTest, BothLanguageFilesHaveTheSameKeys) {
    CLangManager lang(dir());
    const std::string english = (dir() / "Language" / "Multi_eng.ini").string();
    const std::string chinese = (dir() / "Language" / "Multi_ch.ini").string();
    // The same keys in the String, ErrorCode and MacState sections must exist in both files.
    for (const char* section : {"String", "ErrorCode", "MacState"}) {
        const auto keys = kova::profile::getKeys(section, english);
        EXPECT_EQ(keys, kova::profile::getKeys(section, chinese)) << section;
        EXPECT_FALSE(keys.empty()) << section;
    }
    // The English ErrorCode section holds 160 keys.
    EXPECT_EQ(kova::profile::getKeys("ErrorCode", english).size(), 60u + 100u);
}

}  // namespace
