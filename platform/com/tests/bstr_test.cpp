// BSTR: length prefix, embedded NULs, null as empty, UTF-8 round trips and the RAII wrapper.
#include "kova/com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kova/testsupport/TempRoot.h"

namespace kova::com {
namespace {

class BstrTest : public testsupport::RootedTest {};

TEST_F(BstrTest, KeepsLengthPrefixAndTerminator) {
    // The count of 5 includes the embedded NUL, so the allocation must not stop at it.
    BSTR s = bstrAllocLen(u"ab\0cd", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(bstrLen(s), 5u);
    EXPECT_EQ(bstrByteLen(s), 10u);
    std::uint32_t prefix;
    // The four bytes just before the returned pointer hold the byte length: 10 for 5 UTF-16 units.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    // A terminator follows the counted characters even though the string holds an embedded NUL.
    EXPECT_EQ(s[5], u'\0');
    EXPECT_EQ(bstrView(s), std::u16string_view(u"ab\0cd", 5));
    bstrFree(s);
}

TEST_F(BstrTest, NullIsTheEmptyString) {
    EXPECT_EQ(bstrLen(nullptr), 0u);
    EXPECT_EQ(bstrView(nullptr), u"");
    EXPECT_EQ(bstrToUtf8(nullptr), "");
    EXPECT_EQ(bstrCopy(nullptr), nullptr);
    bstrFree(nullptr);
    Bstr empty;
    EXPECT_TRUE(empty.empty());
}

TEST_F(BstrTest, OddByteLengthStaysTerminated) {
    BSTR s = bstrAllocByteLen("abc", 3);
    // Three bytes hold one whole UTF-16 unit, so bstrLen reports 1, and a zero byte still follows
    // the third byte.
    EXPECT_EQ(bstrByteLen(s), 3u);
    EXPECT_EQ(bstrLen(s), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(s)[3], '\0');
    bstrFree(s);
}

TEST_F(BstrTest, Utf8RoundTrips) {
    const std::string text = "Linkhost \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";  // CJK, emoji
    Bstr b = Bstr::fromUtf8(text);
    // "Linkhost " gives 9 units, the two CJK characters 1 each, the space 1, and the emoji 2.
    EXPECT_EQ(b.length(), 9u + 2u + 1u + 2u);  // the emoji is a surrogate pair
    EXPECT_EQ(b.utf8(), text);
}

TEST_F(BstrTest, IllFormedUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(utf8ToUtf16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    // Each byte of the overlong form becomes its own replacement character.
    EXPECT_EQ(utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong NUL
    EXPECT_EQ(utf8ToUtf16("\xE4\xB8"), u"\uFFFD");        // cut short
    // A lone high surrogate encodes as U+FFFD in UTF-8.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST_F(BstrTest, WrapperCopiesAndMoves) {
    Bstr a(u"config");
    Bstr b = a;
    // Copying allocates a distinct string with equal contents.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a, b);
    Bstr c = std::move(a);
    // Moving leaves the source wrapper null.
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(c.view(), u"config");
    BSTR out = c.copy();
    EXPECT_EQ(bstrView(out), u"config");
    bstrFree(out);
    *c.put() = bstrAlloc(u"x");
    EXPECT_EQ(c.view(), u"x");
}

}  // namespace
}  // namespace kova::com
