// The Win32 buffer rules: a value truncated to size - 1, lists cut inside a name and ended by two
// NULs with size - 2 returned, size 0 leaving the buffer alone, in char and char16_t.
#include <cstring>

#include "ProfileTest.h"

namespace kova::profile::testing {
namespace {

// The file has a bare name (name3), a quoted value and an empty last section, all with CRLF line
// ends.
class BufferTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        writeRaw(path(),
                 "[section1]\r\nname1=val1\r\nname2=\"val2\"\r\nname3\r\nname4=a\r\n"
                 "[section2]\r\n");
    }

    // Calls getString into a buffer pre-filled with 0x0C and returns what the call wrote: the
    // returned count and the buffer up to and including the last byte that changed.
    std::pair<std::uint32_t, std::string> call(const char* section, const char* key,
                                               const char* dflt, std::uint32_t size) {
        // The filler 0x0C shows which bytes were written. Written NULs count as changed, so the
        // result ends with the last NUL written.
        std::string buf(100, '\x0C');
        const auto n = getString(section, key, dflt, buf.data(), size, path());
        const auto last = buf.find_last_not_of('\x0C');
        return {n, last == std::string::npos ? std::string() : buf.substr(0, last + 1)};
    }
};

using namespace std::string_literals;

TEST_F(BufferTest, TruncationTable) {
    // In the list cases the count is size - 2 once the list is cut. With size 16, "section1\0" (9)
    // and "secti" (5) give 14, followed by two NULs. With size 19 the whole list fits exactly, yet
    // 17 comes back. name3 has no '=', so it is not among the key names.
    struct Case {
        const char* what;
        const char* section;
        const char* key;
        const char* dflt;
        std::uint32_t size;
        std::uint32_t returned;
        std::string written;
    } cases[] = {
        {"fits", "section1", "name1", "default", 100, 4, "val1\0"s},
        {"exactly fits", "section1", "name1", "default", 5, 4, "val1\0"s},
        {"one short", "section1", "name1", "default", 4, 3, "val\0"s},
        {"room for the NUL only", "section1", "name4", "default", 1, 0, "\0"s},
        {"size 0 writes nothing", "section1", "name1", "default", 0, 0, ""},
        {"quotes removed", "section1", "name2", "default", 100, 4, "val2\0"s},
        {"default", "section1", "nokey", "default", 100, 7, "default\0"s},
        {"default truncated", "section1", "nokey", "default", 4, 3, "def\0"s},
        {"default trailing blanks", "section1", "nokey", "one two  ", 100, 7, "one two\0"s},
        {"NULL default", "section1", "nokey", nullptr, 100, 0, "\0"s},
        {"section names", nullptr, "ignored", "default", 100, 18, "section1\0section2\0\0"s},
        {"section names cut", nullptr, "ignored", "default", 16, 14, "section1\0secti\0\0"s},
        {"section names exact fit counts as cut", nullptr, "x", "d", 19, 17,
         "section1\0section2\0\0"s},
        {"key names", "section1", nullptr, "default", 100, 18, "name1\0name2\0name4\0\0"s},
        {"key names cut", "section1", nullptr, "default", 16, 14, "name1\0name2\0na\0\0"s},
        {"key names of an empty section", "section2", nullptr, "default", 100, 0, "\0"s},
        {"key names of a missing section", "none", nullptr, "default", 100, 0, "\0"s},
        {"list into one place", nullptr, "x", "d", 1, 0, "\0"s},
        {"list into two places", nullptr, "x", "d", 2, 0, "\0\0"s},
    };
    // Each case gets a fresh buffer from `call`, so earlier cases leave no bytes behind.
    for (const auto& c : cases) {
        const auto [n, written] = call(c.section, c.key, c.dflt, c.size);
        EXPECT_EQ(n, c.returned) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
    }
}

TEST_F(BufferTest, SectionEntriesAndNames) {
    std::string buf(100, '\x0C');
    // 11 + 13 + 6 + 8 = 38: each line with its NUL, not counting the final NUL. The byte at index
    // 39 is still 0x0C.
    EXPECT_EQ(getSection("section1", buf.data(), 100, path()), 38u);
    EXPECT_EQ(buf.substr(0, 40), "name1=val1\0name2=\"val2\"\0name3\0name4=a\0\0\x0C"s);
    // Cut at size 24: "name1=val1\0" (11) plus 11 characters of the next line is 22, followed by
    // two NULs.
    EXPECT_EQ(getSection("section1", buf.data(), 24, path()), 22u);
    EXPECT_EQ(buf.substr(0, 24), "name1=val1\0name2=\"val2\0\0"s);
    // An empty section writes a single NUL and returns 0.
    EXPECT_EQ(getSection("section2", buf.data(), 100, path()), 0u);
    EXPECT_EQ(buf[0], '\0');

    buf.assign(100, '\x0C');
    EXPECT_EQ(getSectionNames(buf.data(), 100, path()), 18u);
    EXPECT_EQ(buf.substr(0, 19), "section1\0section2\0\0"s);
}

// A missing file is an empty list: one NUL, with the next byte left alone. An existing list cut at
// size 2 gets two NULs.
TEST_F(BufferTest, MissingFileGivesAnEmptyListWithOneNul) {
    std::string buf(10, '\x0C');
    EXPECT_EQ(getSectionNames(buf.data(), 10, path("missing.ini")), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '\x0C');
}

// Sizes and counts are in char16_t units. The section needs 38, so size 32 cuts it and returns 30.
TEST_F(BufferTest, WideBuffersFollowTheSameRules) {
    char16_t buf[32];
    std::fill(std::begin(buf), std::end(buf), u'\x0C');
    EXPECT_EQ(getString(u"section1", u"name1", u"d", buf, 4, path16()), 3u);
    EXPECT_EQ(std::u16string(buf), u"val");
    EXPECT_EQ(getString(nullptr, nullptr, nullptr, buf, 16, path16()), 14u);
    EXPECT_EQ(std::u16string(buf, 16), std::u16string(u"section1\0secti\0\0", 16));
    EXPECT_EQ(getSection(u"section1", buf, 32, path16()), 30u);
    EXPECT_EQ(getSectionNames(buf, 32, path16()), 18u);
}

// A nonzero size with a null buffer returns 0 and sets kInvalidParameter.
TEST_F(BufferTest, NullBufferIsABadArgument) {
    EXPECT_EQ(getString("section1", "name1", "d", nullptr, 10, path()), 0u);
    EXPECT_EQ(kova::lastError(), err::kInvalidParameter);
}

}  // namespace
}  // namespace kova::profile::testing
