// TAILSCOPE.ini, the language folder and the font file on real files: the filter lists, the flags,
// the language chosen at start-up, the submenu entries, the switch writing Config.ini, texts with
// their defaults, and the 60-byte font record.
#include <gtest/gtest.h>

#include "TailscopeTesting.h"
#include "kova/profile.h"
#include "tailscope/FontFile.h"
#include "tailscope/LanguageCatalog.h"
#include "tailscope/ViewerSettings.h"

namespace tailscope {
namespace {

using testing::readFile;
using testing::writeFile;

class SettingsTest : public kova::testsupport::RootedTest {};

TEST_F(SettingsTest, FilterListsFlagsAndDefaults) {
    // No TAILSCOPE.ini exists yet, so the readers fall back to their empty values: a bound of 0
    // and auto-scroll off.
    ViewerSettings settings(root() / "TAILSCOPE.ini");
    EXPECT_EQ(settings.maxSize(), 0);
    EXPECT_FALSE(settings.autoScroll());
    writeFile(settings.file(),
              "[FilterType]\r\n0=All\r\n1=Level\r\n2=Device\r\n[Section2]\r\n0=ERROR\r\n1=INFO\r\n"
              "[MaxSize]\r\nMAXSIZE=5000\r\n");
    // A "*" entry is appended after the listed filter types.
    EXPECT_EQ(settings.filterTypes(), (std::vector<std::string>{"All", "Level", "Device", "*"}));
    // Filter-type index 1 reads section [Section2], so the value list is ERROR, INFO and then the
    // appended "*".
    EXPECT_EQ(settings.filterValues(1), (std::vector<std::string>{"ERROR", "INFO", "*"}));
    // With no section for index 5, the list is only "*".
    EXPECT_EQ(settings.filterValues(5), (std::vector<std::string>{"*"}));
    EXPECT_EQ(settings.maxSize(), 5000);

    // Each setter writes to the file, and the getters read it back, so the checks after this line
    // go through the file.
    ASSERT_TRUE(settings.setAutoScroll(true));
    ASSERT_TRUE(settings.setAlwaysOnTop(false));
    ASSERT_TRUE(settings.setFilterIndexes(2, 1));
    ASSERT_TRUE(settings.setHistoryDepth(20));
    EXPECT_TRUE(settings.autoScroll());
    EXPECT_FALSE(settings.alwaysOnTop());
    EXPECT_EQ(settings.filterType(), 2);
    EXPECT_EQ(settings.filterValue(), 1);
    EXPECT_EQ(settings.historyDepth(), 20);
    // The section and key names are checked as they stand in the file, including the spelling
    // [ExsitOnTop].
    const std::string text = readFile(settings.file());
    EXPECT_NE(text.find("[AutoScroll]"), std::string::npos);
    EXPECT_NE(text.find("Flag=8"), std::string::npos);
    EXPECT_NE(text.find("[ExsitOnTop]"), std::string::npos);
    EXPECT_NE(text.find("EditBoxNum=20"), std::string::npos);
}

TEST_F(SettingsTest, DefaultsAreWrittenOnlyWhenTheFileIsMissing) {
    ViewerSettings settings(root() / "TAILSCOPE.ini");
    // The file is missing, so the defaults are written, among them MAXSIZE 5000.
    ASSERT_TRUE(settings.writeDefaultsWhenMissing());
    EXPECT_EQ(settings.maxSize(), 5000);
    ASSERT_TRUE(settings.setHistoryDepth(33));
    // The file now exists, so this call leaves it alone, and the depth of 33 written before
    // survives.
    ASSERT_TRUE(settings.writeDefaultsWhenMissing());
    EXPECT_EQ(settings.historyDepth(), 33);
}

// The language folder holds an English file that starts with a byte-order mark, a Chinese file,
// and a file whose language is 0.
class LanguageTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        folder_ = root() / "Language" / "TAILSCOPE";
        std::filesystem::create_directories(folder_);
        writeFile(
            folder_ / kEnglishFileName,
            "\xEF\xBB\xBF[Language]\r\nLanguage=1033\r\nFontName=DejaVu Sans\r\nFontSize=9\r\n"
            "[Text]\r\nC_COLUMNS=3\r\n0=No.\r\n1=Date\r\n14=Cannot find %s\r\n"
            "[TAILSCOPE]\r\n|0=&File\r\n104=\r\n");
        writeFile(folder_ / kChineseFileName,
                  "[Language]\r\nLanguage=2052\r\n[Text]\r\nC_COLUMNS=1\r\n0=序号\r\n");
        writeFile(folder_ / "Klingon.lng", "[Language]\r\nLanguage=0\r\n");
    }
    std::string config() const { return readFile(folder_ / "Config.ini"); }
    std::filesystem::path folder_;
};

// Config.ini's Language value selects the file carrying that identifier.
TEST_F(LanguageTest, StartUpPicksTheFileOfTheConfiguredIdentifier) {
    writeFile(folder_ / "Config.ini", "[Main]\r\nLanguage=2052\r\nD_Flag=0\r\n");
    LanguageCatalog lang(folder_);
    lang.load();
    ASSERT_TRUE(lang.hasCurrent());
    EXPECT_EQ(lang.currentFile().filename(), kChineseFileName);
    EXPECT_EQ(lang.columnTitles(), (std::vector<std::string>{"序号"}));
    // The Chinese file has no key 14, so the caller's default comes back.
    EXPECT_EQ(lang.text(14, "找不到%s"), "找不到%s");  // missing key: the default
    EXPECT_EQ(lang.checkedEntry(), 2u);

    // No file carries language 1031, so after reloading there is no current language.
    writeFile(folder_ / "Config.ini", "[Main]\r\nLanguage=1031\r\n");
    lang.load();
    EXPECT_FALSE(lang.hasCurrent());
    EXPECT_TRUE(lang.columnTitles().empty());  // no language file: no columns
    EXPECT_EQ(lang.text(15, "查找"), "查找");
}

// The file with Language=0 is left out, and the two real files follow in this order.
TEST_F(LanguageTest, AFileWithLanguageZeroIsNotOffered) {
    LanguageCatalog lang(folder_);
    EXPECT_EQ(lang.menuEntries(), (std::vector<std::string>{"English", "简体中文"}));
}

TEST_F(LanguageTest, ChoosingEnglishWritesConfigAndTheNextStartUsesIt) {
    writeFile(folder_ / "Config.ini", "[Main]\r\nLanguage=2052\r\n");
    LanguageCatalog lang(folder_);
    lang.load();
    // Entry 1 is English. The switch writes its identifier to Config.ini and sets D_Flag to 0.
    ASSERT_TRUE(lang.switchTo(1));
    EXPECT_NE(config().find("Language=1033"), std::string::npos);
    EXPECT_NE(config().find("D_Flag=0"), std::string::npos);

    LanguageCatalog next(folder_);
    next.load();
    EXPECT_EQ(next.currentFile().filename(), kEnglishFileName);
    EXPECT_EQ(next.fontName(), "DejaVu Sans");
    EXPECT_EQ(next.fontSize(), 9);
    // C_COLUMNS is 3 but only titles 0 and 1 exist, so the missing third title becomes "*".
    EXPECT_EQ(next.columnTitles(), (std::vector<std::string>{"No.", "Date", "*"}));
    EXPECT_EQ(next.text(14, "x"), "Cannot find %s");
    EXPECT_EQ(next.menuText("|0"), "&File");
    // A key that is present with an empty value gives "", while an absent key gives nullopt.
    EXPECT_EQ(next.menuText("104"), "");  // present and empty: a separator
    EXPECT_EQ(next.menuText("101"), std::nullopt);

    // Entry 0 also selects the Chinese file but writes D_Flag=1, and the checked entry becomes 0
    // rather than 2.
    ASSERT_TRUE(next.switchTo(0));  // "Default": the Chinese file, flagged
    EXPECT_NE(config().find("Language=2052"), std::string::npos);
    EXPECT_NE(config().find("D_Flag=1"), std::string::npos);
    EXPECT_EQ(next.checkedEntry(), 0u);
    EXPECT_FALSE(next.switchTo(3));  // further entries have no effect
}

// The record round-trips through a 60-byte file, and a 3-byte file or a missing file gives no
// result.
TEST_F(SettingsTest, FontFileHoldsOneSixtyByteRecord) {
    LogFontRecord f{};
    f.height = -13;
    f.weight = 700;
    f.italic = 1;
    std::snprintf(f.faceName, sizeof f.faceName, "%s", "DejaVu Sans Mono");
    ASSERT_TRUE(writeFontFile(root() / "Font", f));
    EXPECT_EQ(std::filesystem::file_size(root() / "Font"), 60u);
    const auto back = readFontFile(root() / "Font");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->height, -13);
    EXPECT_EQ(back->weight, 700);
    EXPECT_STREQ(back->faceName, "DejaVu Sans Mono");
    writeFile(root() / "Short", "abc");
    EXPECT_FALSE(readFontFile(root() / "Short"));
    EXPECT_FALSE(readFontFile(root() / "Missing"));
}

}  // namespace
}  // namespace tailscope
