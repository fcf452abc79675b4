// File encodings: byte-order marks (UTF-8, UTF-16LE, UTF-16BE) kept on rewrite, ANSI files in
// GBK under code page 936, and line ends kept as the file has them.
#include <vector>

#include "ProfileTest.h"

namespace kova::profile::testing {
namespace {

using EncodingTest = ProfileTest;

// Kept as raw bytes so that tests under code page 936 can compare exactly what a read hands back,
// and can pass the same bytes as a value to a write.
constexpr std::string_view kGbkFailure = "\xBB\xF1\xC8\xA1\xB2\xCE\xCA\xFD\xCA\xA7\xB0\xDC\xA3\xA1";
constexpr std::string_view kGbkParams = "\xB2\xCE\xCA\xFD";  // 参数
constexpr std::string_view kGbkHint = "\xCC\xE1\xCA\xBE";    // 提示

// Builds a whole UTF-16 file image: the byte-order mark, then each code unit split into high and
// low byte, low byte first for little-endian. For example 0x0041 becomes 41 00 after FF FE, or 00
// 41 after FE FF.
std::string utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// After the write, the mark and the file's CR LF line ends are still there and the new key follows
// the section's last entry; the read uses lower-case names to show that lookups ignore case.
TEST_F(EncodingTest, Utf8MarkIsReadAndKept) {
    writeRaw(path(), "\xEF\xBB\xBF[Language]\r\n; 注释\r\nCaption=获取参数失败！\r\n");
    EXPECT_EQ(getString("language", "caption", "", path()), "获取参数失败！");
    ASSERT_TRUE(writeString("Language", "Title", "标题", path()));
    EXPECT_EQ(readRaw(path()),
              "\xEF\xBB\xBF[Language]\r\n; 注释\r\nCaption=获取参数失败！\r\nTitle=标题\r\n");
}

// With a UTF-8 mark the file stays UTF-8 on disk while the caller sees and passes code page 936
// bytes: reads convert out of the file's encoding, and the GBK key and value given to the write
// are stored as UTF-8.
TEST_F(EncodingTest, Utf8MarkUnderGbkCodePageConvertsForTheCaller) {
    text::setAnsiCodePageOverride(text::kCodePageGbk);
    writeRaw(path(), "\xEF\xBB\xBF[Language]\r\nCaption=获取参数失败！\r\n");
    EXPECT_EQ(getString("Language", "Caption", "", path()), kGbkFailure);
    ASSERT_TRUE(writeString("Language", std::string(kGbkHint).c_str(),
                            std::string(kGbkFailure).c_str(), path()));
    EXPECT_EQ(readRaw(path()),
              "\xEF\xBB\xBF[Language]\r\nCaption=获取参数失败！\r\n提示=获取参数失败！\r\n");
}

TEST_F(EncodingTest, Utf16FilesInBothByteOrders) {
    // Each round rewrites the whole file, so the two byte orders never share state; the expected
    // image is built with the same order, which shows that both the mark and the byte order
    // survive the writes.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        writeRaw(path(),
                 utf16Bytes(u"; 注释\r\n[参数]\r\n提示 = 获取参数失败！\r\nn=7\r\n", bigEndian));
        // ANSI callers (UTF-8 here) and UTF-16 callers see the same text.
        EXPECT_EQ(getString("参数", "提示", "", path()), "获取参数失败！");
        EXPECT_EQ(getInt("参数", "n", 0, path()), 7);
        char16_t wide[64];
        // The returned count is the number of UTF-16 units copied, without the terminator: seven
        // characters here.
        EXPECT_EQ(getString(u"参数", u"提示", u"", wide, 64, path16()), 7u);
        EXPECT_EQ(std::u16string(wide), u"获取参数失败！");

        ASSERT_TRUE(writeString(u"参数", u"新", u"值", path16()));
        ASSERT_TRUE(writeString("参数", "n", "8", path()));
        EXPECT_EQ(readRaw(path()),
                  utf16Bytes(u"; 注释\r\n[参数]\r\n提示 = 获取参数失败！\r\nn=8\r\n新=值\r\n",
                             bigEndian));
    }
}

// A plain ANSI file with no mark: under 936 the UTF-16 entry points convert names to GBK to find
// the section and key, and a UTF-16 write stores GBK bytes.
TEST_F(EncodingTest, GbkAnsiFileUnderCodePage936) {
    text::setAnsiCodePageOverride(text::kCodePageGbk);
    const std::string params(kGbkParams), hint(kGbkHint), failure(kGbkFailure);
    writeRaw(path(), "[" + params + "]\r\n" + hint + "=" + failure + "\r\n");
    EXPECT_EQ(getString(params, hint, "", path()), failure);

    char16_t wide[32];
    EXPECT_EQ(getString(u"参数", u"提示", u"", wide, 32, path16()), 7u);
    EXPECT_EQ(std::u16string(wide), u"获取参数失败！");

    ASSERT_TRUE(writeString(u"参数", u"结果", u"失败", path16()));
    EXPECT_EQ(readRaw(path()), "[" + params + "]\r\n" + hint + "=" + failure +
                                   "\r\n\xBD\xE1\xB9\xFB=\xCA\xA7\xB0\xDC\r\n");
}

TEST_F(EncodingTest, WideSectionWritesRoundTrip) {
    for (int codePage : {text::kCodePageUtf8, text::kCodePageGbk}) {
        text::setAnsiCodePageOverride(codePage);
        std::filesystem::remove(path());
        // The list is NUL-separated entries ended by an empty one, and the literal supplies the
        // final NUL. getSection returns 8 units, "a=1", NUL, "b=二", NUL, followed by one more NUL
        // that the 9-unit comparison also checks.
        ASSERT_TRUE(writeSection(u"节", u"a=1\0b=二\0", path16()));
        char16_t buf[32];
        EXPECT_EQ(getSection(u"节", buf, 32, path16()), 8u);
        EXPECT_EQ(std::u16string(buf, 9), std::u16string(u"a=1\0b=二\0\0", 9));
        EXPECT_EQ(getSectionNames(buf, 32, path16()), 2u);
        EXPECT_EQ(std::u16string(buf), u"节");
        // A null list deletes the section, after which the name list is empty and the count is 0.
        ASSERT_TRUE(writeSection(u"节", nullptr, path16()));
        EXPECT_EQ(getSectionNames(buf, 32, path16()), 0u);
    }
    // The file is ANSI: its bytes follow the code page in force when it was written.
    ASSERT_TRUE(writeString(u"节", u"b", u"二", path16()));
    EXPECT_EQ(readRaw(path()), "[\xBD\xDA]\r\nb=\xB6\xFE\r\n");
}

TEST_F(EncodingTest, GbkSecondBytesAreNotFoldedAsLetters) {
    // 0x81 0x41 and 0x81 0x61 are two different characters whose second bytes are 'A' and 'a'.
    writeRaw(path(), "[s]\n\x81\x41=upper\n\x81\x61=lower\n");
    // The override is set after the bytes are written but before the first read, so that read
    // parses them as GBK lead and trail pairs instead of folding the trailing letters as the UTF-8
    // rules would.
    text::setAnsiCodePageOverride(text::kCodePageGbk);
    EXPECT_EQ(getString("s", "\x81\x41", "", path()), "upper");
    EXPECT_EQ(getString("s", "\x81\x61", "", path()), "lower");
    EXPECT_EQ(getKeys("s", path()).size(), 2u);
}

TEST_F(EncodingTest, LineEndsAsTheFileHasThem) {
    // The mixed case shows that the first line end found sets the style of new lines while
    // existing lines keep their own; a file that does not exist yet gets CR LF.
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"LF", "[A]\nk=1\n", "[A]\nk=1\nj=2\n[B]\nx=y\n"},
        {"CR LF", "[A]\r\nk=1\r\n", "[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=y\r\n"},
        {"mixed: the first line end wins for new lines", "[A]\nk=1\r\n",
         "[A]\nk=1\r\nj=2\n[B]\nx=y\n"},
        {"new file", "", "[A]\r\nj=2\r\n[B]\r\nx=y\r\n"},
    };
    for (const auto& c : cases) {
        if (c.before.empty())
            std::filesystem::remove(path());
        else
            writeRaw(path(), c.before);
        ASSERT_TRUE(writeString("A", "j", "2", path()));
        ASSERT_TRUE(writeString("B", "x", "y", path()));
        EXPECT_EQ(readRaw(path()), c.after) << c.what;
    }
}

// Bytes that are not valid in the code page are copied back unchanged: only the value of k differs
// after the rewrite.
TEST_F(EncodingTest, InvalidBytesOfAnAnsiFileSurviveARewrite) {
    writeRaw(path(), "[S]\nbad=\xFF\xFE\x80\nk=1\n");
    ASSERT_TRUE(writeString("S", "k", "2", path()));
    EXPECT_EQ(readRaw(path()), "[S]\nbad=\xFF\xFE\x80\nk=2\n");
}

}  // namespace
}  // namespace kova::profile::testing
