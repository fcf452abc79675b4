// The ANSI code page setting: the registry value of the system root, its default, and the
// process-local override.
#include <gtest/gtest.h>

#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"
#include "kova/text.h"

namespace kova::text {
namespace {

// Each test starts and ends with the override cleared and the setting reread, so a value one test
// stores or overrides cannot carry into the next.
class CodePageTest : public testsupport::RootedTest {
  protected:
    void SetUp() override {
        setAnsiCodePageOverride(0);
        reloadAnsiCodePage();
    }
    void TearDown() override {
        setAnsiCodePageOverride(0);
        reloadAnsiCodePage();
    }

    // Creates the key if needed, writes the value as a string, then rereads it. An ASSERT inside a
    // helper returns only from the helper, so a failed write ends storeSetting but not the test
    // that called it.
    static void storeSetting(std::string_view value) {
        registry::Key key;
        ASSERT_EQ(registry::Key::create(registry::kLocalMachine, kCodePageKey, &key), 0u);
        ASSERT_EQ(key.setString(kCodePageValue, value), 0u);
        reloadAnsiCodePage();
    }
};

// With no override and no stored value, the code page falls back to UTF-8.
TEST_F(CodePageTest, Utf8WhenNothingIsSet) {
    EXPECT_EQ(ansiCodePage(), kCodePageUtf8);
}

TEST_F(CodePageTest, RegistrySettingSwitchesConversions) {
    storeSetting("936");
    EXPECT_EQ(ansiCodePage(), kCodePageGbk);
    EXPECT_EQ(ansiToUtf8("\xCA\xA7\xB0\xDC"), "失败");
    EXPECT_EQ(utf16ToAnsi(u"失败"), "\xCA\xA7\xB0\xDC");

    storeSetting("1252");
    EXPECT_EQ(ansiCodePage(), kCodePageWestern);
    EXPECT_EQ(ansiToUtf16("\x80"), u"\u20AC");

    // With 65001 stored, the three bytes decode to a single character, which shows that ANSI text
    // is now read as UTF-8.
    storeSetting("65001");
    EXPECT_EQ(ansiToUtf16("\xE2\x82\xAC"), u"\u20AC");
}

// Writing the registry value alone leaves the cached page in place; only reloadAnsiCodePage reads
// the new value.
TEST_F(CodePageTest, SettingIsReadOnceUntilReloaded) {
    storeSetting("936");
    EXPECT_EQ(ansiCodePage(), kCodePageGbk);
    registry::Key key;
    ASSERT_EQ(registry::Key::open(registry::kLocalMachine, kCodePageKey, &key), 0u);
    ASSERT_EQ(key.setString(kCodePageValue, "1252"), 0u);
    EXPECT_EQ(ansiCodePage(), kCodePageGbk);
    reloadAnsiCodePage();
    EXPECT_EQ(ansiCodePage(), kCodePageWestern);
}

TEST_F(CodePageTest, UnusableSettingsMeanUtf8) {
    // Unsupported numbers, non-numbers, empty text, trailing characters and negative values all
    // fall back to UTF-8. Surrounding blanks are tolerated, as the " 936 " case shows.
    for (std::string_view value : {"437", "abc", "", "936x", "-1"}) {
        storeSetting(value);
        EXPECT_EQ(ansiCodePage(), kCodePageUtf8) << value;
    }
    storeSetting(" 936 ");
    EXPECT_EQ(ansiCodePage(), kCodePageGbk);
}

// The setting may also be stored as a DWORD instead of a string.
TEST_F(CodePageTest, DwordSettingIsAccepted) {
    registry::Key key;
    ASSERT_EQ(registry::Key::create(registry::kLocalMachine, kCodePageKey, &key), 0u);
    ASSERT_EQ(key.setDword(kCodePageValue, 1252), 0u);
    reloadAnsiCodePage();
    EXPECT_EQ(ansiCodePage(), kCodePageWestern);
}

// An override takes precedence over the stored setting. A refused override returns false and keeps
// the earlier one active, and 0 clears it, so the stored 1252 applies again.
TEST_F(CodePageTest, OverrideWinsAndRefusesUnsupportedPages) {
    storeSetting("1252");
    EXPECT_TRUE(setAnsiCodePageOverride(kCodePageGbk));
    EXPECT_EQ(ansiCodePage(), kCodePageGbk);
    EXPECT_FALSE(setAnsiCodePageOverride(437));
    EXPECT_EQ(ansiCodePage(), kCodePageGbk);
    EXPECT_TRUE(setAnsiCodePageOverride(0));
    EXPECT_EQ(ansiCodePage(), kCodePageWestern);
}

// For GBK, both ends of the lead-byte range (0x81, 0xFE) and the bytes just outside it are
// checked; UTF-8 and 1252 report no lead bytes.
TEST(LeadBytes, OnlyGbkHasThem) {
    EXPECT_TRUE(isLeadByte(0x81, kCodePageGbk));
    EXPECT_TRUE(isLeadByte(0xFE, kCodePageGbk));
    EXPECT_FALSE(isLeadByte(0x80, kCodePageGbk));
    EXPECT_FALSE(isLeadByte(0xFF, kCodePageGbk));
    EXPECT_FALSE(isLeadByte(0x81, kCodePageUtf8));
    EXPECT_FALSE(isLeadByte(0x81, kCodePageWestern));
}

}  // namespace
}  // namespace kova::text
