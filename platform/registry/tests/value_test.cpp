// Values: every type stored and read back byte for byte, the typed helpers, RegQueryValueEx's
// buffer-size rules, overwriting and deleting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies every char of `s`, embedded NULs included, so the terminators written into the
// string_view literals become part of the expected bytes.
Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Each test first creates SOFTWARE\Values under kLocalMachine, and SetUp asserts that this
// returned 0 so no test body runs on an unopened key.
class RegistryValueTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override { ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Values", &key_), 0u); }
    Key key_;
};

TEST_F(RegistryValueTest, EveryTypeComesBackByteForByte) {
    struct Case {
        const char* name;
        ValueType type;
        Bytes data;
    };
    // The cases cover the empty name (the default value), a REG_SZ that is only its NUL, a
    // zero-length binary, an all-ones DWORD, a multi-string ending in a double NUL and a type
    // given as a bare number. The string_view lengths count the NULs: "one\0two\0\0" is 9 bytes.
    const Case cases[] = {
        {"", REG_SZ, bytesOf(std::string_view("default\0", 8))},
        {"Text", REG_SZ, bytesOf(std::string_view("\xE4\xB8\xAD\xE6\x96\x87 text\0", 12))},
        {"Empty", REG_SZ, Bytes{0}},
        {"Expand", REG_EXPAND_SZ, bytesOf(std::string_view("%ROOT%\\log\0", 11))},
        {"Binary", REG_BINARY, Bytes{0x00, 0xFF, 0x00, 0x10}},
        {"NoBytes", REG_BINARY, Bytes{}},
        {"Dword", REG_DWORD, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"Multi", REG_MULTI_SZ, bytesOf(std::string_view("one\0two\0\0", 9))},
        {"Other", 11, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // All values are written before any is read, so each read also checks that the later writes to
    // other names left it intact.
    for (const auto& c : cases)
        ASSERT_EQ(
            key_.setValue(c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size())),
            0u)
            << c.name;
    for (const auto& c : cases) {
        ValueType type = REG_NONE;
        // Starting with one 0xAA byte shows that queryValue makes the vector exactly the stored
        // bytes rather than appending or keeping old ones; for "NoBytes" the vector must come back
        // empty.
        Bytes data{0xAA};
        ASSERT_EQ(key_.queryValue(c.name, &type, &data), 0u) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST_F(RegistryValueTest, TypedHelpersWriteTheStoredFormAndReadItBack) {
    ASSERT_EQ(key_.setString("s", "abc"), 0u);
    ASSERT_EQ(key_.setString("e", "%X%", REG_EXPAND_SZ), 0u);
    ASSERT_EQ(key_.setDword("d", 0x12345678), 0u);
    ASSERT_EQ(key_.setMultiString("m", {"a", "bc"}), 0u);
    const Bytes blob{9, 0, 8};
    ASSERT_EQ(key_.setBinary("b", blob), 0u);

    Bytes raw;
    ValueType type = REG_NONE;
    ASSERT_EQ(key_.queryValue("s", &type, &raw), 0u);
    // setString stores the text with one terminating NUL, so "abc" is 4 bytes.
    EXPECT_EQ(raw, bytesOf(std::string_view("abc\0", 4)));
    ASSERT_EQ(key_.queryValue("d", &type, &raw), 0u);
    // setDword stores the number least significant byte first: 0x12345678 becomes 78 56 34 12.
    EXPECT_EQ(raw, (Bytes{0x78, 0x56, 0x34, 0x12}));
    ASSERT_EQ(key_.queryValue("m", &type, &raw), 0u);
    // setMultiString writes each string with its NUL and then one more NUL, so {"a", "bc"} gives 6
    // bytes.
    EXPECT_EQ(raw, bytesOf(std::string_view("a\0bc\0\0", 6)));

    std::string s;
    std::uint32_t d = 0;
    std::vector<std::string> m;
    Bytes b;
    EXPECT_EQ(key_.getString("s", &s), 0u);
    EXPECT_EQ(s, "abc");
    // getString also reads a REG_EXPAND_SZ value and returns its text unexpanded.
    EXPECT_EQ(key_.getString("e", &s), 0u);
    EXPECT_EQ(s, "%X%");
    EXPECT_EQ(key_.getDword("d", &d), 0u);
    EXPECT_EQ(d, 0x12345678u);
    EXPECT_EQ(key_.getMultiString("m", &m), 0u);
    EXPECT_EQ(m, (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(key_.getBinary("b", &b), 0u);
    EXPECT_EQ(b, blob);

    // A value of another type is not converted.
    EXPECT_EQ(key_.getDword("s", &d), kUnsupportedType);
    EXPECT_EQ(key_.getString("d", &s), kUnsupportedType);
    EXPECT_EQ(key_.getMultiString("s", &m), kUnsupportedType);
    EXPECT_EQ(key_.getString("missing", &s), err::kFileNotFound);
    // Strings that could not be read back as they were given are refused.
    EXPECT_EQ(key_.setMultiString("m", {"a", ""}), err::kInvalidParameter);
    // Asking setString to store its text under REG_DWORD is refused instead of being written.
    EXPECT_EQ(key_.setString("s", "x", REG_DWORD), err::kInvalidParameter);
}

TEST_F(RegistryValueTest, ABufferTooSmallGives234AndTheSizeNeeded) {
    ASSERT_EQ(key_.setString("Port", "COM3"), 0u);  // 5 bytes with the NUL

    std::uint32_t size = 0;
    ValueType type = REG_NONE;
    // With no buffer, queryValue only reports the type and the size, here 5 for "COM3" plus its
    // NUL.
    EXPECT_EQ(key_.queryValue("Port", &type, nullptr, &size), 0u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, REG_SZ);

    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    // A 4-byte buffer is one byte short: the call returns kMoreData, sets size to the 5 bytes
    // needed and leaves the buffer untouched.
    EXPECT_EQ(key_.queryValue("Port", &type, small, &size), err::kMoreData);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(small, "xxxx", 4), 0);

    char exact[5];
    size = sizeof exact;
    // The type pointer may be null; size is read as the buffer's capacity and written back as the
    // length stored.
    EXPECT_EQ(key_.queryValue("Port", nullptr, exact, &size), 0u);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(exact, "COM3");

    // A buffer without a size pointer is refused, while passing no buffer and no size only tests
    // that the value exists.
    EXPECT_EQ(key_.queryValue("Port", nullptr, exact, nullptr), err::kInvalidParameter);
    EXPECT_EQ(key_.queryValue("Port", nullptr, nullptr, nullptr), 0u);  // exists
    size = sizeof exact;
    // A missing name gives kFileNotFound even when a usable buffer is passed.
    EXPECT_EQ(key_.queryValue("Missing", nullptr, exact, &size), err::kFileNotFound);
}

TEST_F(RegistryValueTest, OverwriteReplacesTypeAndDataAndDeleteRemoves) {
    ASSERT_EQ(key_.setString("v", "text"), 0u);
    // Value names compare without regard to case: setDword on "V" overwrites "v", changing its
    // type from REG_SZ to REG_DWORD and its size to 4.
    ASSERT_EQ(key_.setDword("V", 5), 0u);
    ValueType type = REG_NONE;
    Bytes data;
    ASSERT_EQ(key_.queryValue("v", &type, &data), 0u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data.size(), 4u);

    EXPECT_EQ(key_.deleteValue("v"), 0u);
    // Deleting a value that is already gone reports kFileNotFound.
    EXPECT_EQ(key_.deleteValue("v"), err::kFileNotFound);
    EXPECT_EQ(key_.queryValue("v", &type, &data), err::kFileNotFound);
    // A null data pointer with a nonzero length is refused.
    EXPECT_EQ(key_.setValue("n", REG_BINARY, nullptr, 3), err::kInvalidParameter);
}

}  // namespace
}  // namespace kova::registry
