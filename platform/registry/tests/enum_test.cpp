// Enumeration by index (subkeys alphabetical, values in creation order, 259 past the end), key
// information, and enumeration while the key changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::registry {
namespace {

class RegistryEnumTest : public kova::testsupport::RootedTest {
  protected:
    // SetUp asserts that creating SOFTWARE\Enum under kLocalMachine returns 0, so every test
    // starts with key_ open on that key and no test body runs without it.
    void SetUp() override { ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Enum", &key_), 0u); }

    // Asks for index out.size() each time, so the indexes go 0, 1, 2, … until the first nonzero
    // code; that code must be kNoMoreItems, so any other error fails the test instead of just
    // ending the list early.
    std::vector<std::string> subkeys() {
        std::vector<std::string> out;
        std::string name;
        ErrorCode rc;
        while ((rc = key_.enumKey(static_cast<std::uint32_t>(out.size()), &name)) == 0)
            out.push_back(name);
        EXPECT_EQ(rc, err::kNoMoreItems);
        return out;
    }
    // Same walk as subkeys(), over value names, with the same check that the walk ends on
    // kNoMoreItems.
    std::vector<std::string> values() {
        std::vector<std::string> out;
        std::string name;
        ErrorCode rc;
        while ((rc = key_.enumValue(static_cast<std::uint32_t>(out.size()), &name)) == 0)
            out.push_back(name);
        EXPECT_EQ(rc, err::kNoMoreItems);
        return out;
    }
    Key key_;
};

// A plain byte comparison would put "Bravo" and "Charlie" before "alpha"; the expected order only
// holds if names are compared without regard to case.
TEST_F(RegistryEnumTest, SubkeysComeAlphabeticallyWithoutRegardToCase) {
    for (const char* name : {"delta", "Bravo", "alpha", "Charlie"}) {
        Key k;
        ASSERT_EQ(Key::create(key_, name, &k), 0u);
    }
    // The grandchild under alpha must not show up, because enumKey lists only direct children.
    Key grandchild;
    ASSERT_EQ(Key::create(key_, "alpha\\Inner", &grandchild), 0u);
    EXPECT_EQ(subkeys(), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));
    std::string name;
    // An index far past the end gives the same kNoMoreItems as the first index past it.
    EXPECT_EQ(key_.enumKey(100, &name), err::kNoMoreItems);
}

TEST_F(RegistryEnumTest, ValuesComeInCreationOrderAndKeepTheirPlaceWhenOverwritten) {
    // The empty name is set among the others and keeps its creation place like any other value.
    for (const char* name : {"zeta", "Alpha", "", "mid"}) ASSERT_EQ(key_.setDword(name, 1), 0u);
    EXPECT_EQ(values(), (std::vector<std::string>{"zeta", "Alpha", "", "mid"}));

    // "ALPHA" matches "Alpha" without regard to case, so it overwrites that value in place: it is
    // still at index 1, keeps the name "Alpha" and now has type REG_SZ.
    ASSERT_EQ(key_.setString("ALPHA", "now a string"), 0u);
    std::string name;
    ValueType type = REG_NONE;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(key_.enumValue(1, &name, &type, &data), 0u);
    EXPECT_EQ(name, "Alpha");
    EXPECT_EQ(type, REG_SZ);
    // "now a string" is 12 characters plus the terminating zero, giving 13 bytes.
    EXPECT_EQ(data.size(), 13u);

    // Removing the first value shifts the rest down by one index.
    ASSERT_EQ(key_.deleteValue("zeta"), 0u);
    EXPECT_EQ(values(), (std::vector<std::string>{"Alpha", "", "mid"}));
}

TEST_F(RegistryEnumTest, AChangeBetweenTwoIndexesIsSeenByTheNextIndex) {
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(key_.setDword(name, 1), 0u);
    std::string name;
    ASSERT_EQ(key_.enumValue(0, &name), 0u);
    EXPECT_EQ(name, "a");
    // Another handle deletes the first value: index 1 now is "c", as a fresh count gives it.
    Key other;
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Enum", &other), 0u);
    ASSERT_EQ(other.deleteValue("a"), 0u);
    // After "a" is gone only "b" and "c" remain, so index 1 is "c".
    ASSERT_EQ(key_.enumValue(1, &name), 0u);
    EXPECT_EQ(name, "c");

    for (const char* sub : {"k1", "k2", "k3"}) {
        Key k;
        ASSERT_EQ(Key::create(key_, sub, &k), 0u);
    }
    ASSERT_EQ(key_.enumKey(0, &name), 0u);
    ASSERT_EQ(other.deleteKey("k1"), 0u);
    // The same holds for subkeys: k1, k2, k3 lose k1, so index 1 is "k3".
    ASSERT_EQ(key_.enumKey(1, &name), 0u);
    EXPECT_EQ(name, "k3");
}

TEST_F(RegistryEnumTest, QueryInfoCountsAndMeasures) {
    KeyInfo info;
    ASSERT_EQ(key_.queryInfo(&info), 0u);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
    // An empty key reports zero for every count and length.
    EXPECT_EQ(info.maxValueLength, 0u);

    Key k;
    ASSERT_EQ(Key::create(key_, "Short", &k), 0u);
    ASSERT_EQ(Key::create(key_, "LongerName", &k), 0u);
    ASSERT_EQ(key_.setString("v", "12345678"), 0u);
    ASSERT_EQ(key_.setDword("LongValueName", 1), 0u);
    ASSERT_EQ(key_.queryInfo(&info), 0u);
    EXPECT_EQ(info.subKeys, 2u);
    // Lengths are in characters without a terminator: "LongerName" has 10 and "LongValueName" has
    // 13.
    EXPECT_EQ(info.maxSubKeyLength, 10u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.maxValueNameLength, 13u);
    // The longest data is the string "12345678" (8 bytes plus its terminating zero, so 9), which
    // beats the 4-byte DWORD.
    EXPECT_EQ(info.maxValueLength, 9u);
}

}  // namespace
}  // namespace kova::registry
