// Keys: create with every missing level, open, delete (refused while subkeys exist), names without
// regard to case, handle rights, handles of deleted keys and the limits on names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::registry {
namespace {

// Adds nothing to RootedTest; tests use root() as the folder holding registry.db.
class RegistryKeyTest : public kova::testsupport::RootedTest {};

TEST_F(RegistryKeyTest, CreateMakesEveryMissingLevelAndReportsWhetherItWasNew) {
    Key key;
    bool created = false;
    // Four levels, none of which exist yet, come from one call, and the database file appears
    // under root().
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Kova\\Marlin\\Config", &key, &created), 0u);
    EXPECT_TRUE(created);
    EXPECT_TRUE(std::filesystem::exists(root() / "registry.db"));

    // Each intermediate level was created too and can be opened on its own.
    for (const char* level : {"SOFTWARE", "SOFTWARE\\Kova", "SOFTWARE\\Kova\\Marlin"}) {
        Key k;
        EXPECT_EQ(Key::open(kLocalMachine, level, &k), 0u) << level;
    }
    Key again;
    // A second create of an existing path still succeeds but sets created to false.
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Kova\\Marlin\\Config", &again, &created), 0u);
    EXPECT_FALSE(created);

    // Hives are separate trees.
    Key other;
    // SOFTWARE exists only under kLocalMachine, so opening it under kCurrentUser gives
    // kFileNotFound.
    EXPECT_EQ(Key::open(kCurrentUser, "SOFTWARE", &other), err::kFileNotFound);
}

TEST_F(RegistryKeyTest, OpenOfAMissingKeyGives2AndLeavesTheHandleClosed) {
    Key key;
    EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Missing", &key), err::kFileNotFound);
    EXPECT_FALSE(key.isOpen());
    // A default-constructed Key is closed; using it as a parent or to write gives kInvalidHandle.
    Key closed;
    EXPECT_EQ(Key::open(closed, "x", &key), err::kInvalidHandle);
    EXPECT_EQ(closed.setDword("x", 1), err::kInvalidHandle);
}

TEST_F(RegistryKeyTest, DeleteIsRefusedWhileSubkeysExist) {
    Key parent;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Kova", &parent), 0u);
    Key child;
    ASSERT_EQ(Key::create(parent, "Child", &child), 0u);
    ASSERT_EQ(child.setString("v", "x"), 0u);

    Key software;
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE", &software), 0u);
    // Kova still has the subkey Child, so deleting Kova is refused with kAccessDenied.
    EXPECT_EQ(software.deleteKey("Kova"), err::kAccessDenied);
    // Child holds a value but no subkeys, so the delete goes through: values do not block
    // deletion.
    EXPECT_EQ(parent.deleteKey("Child"), 0u);
    // Deleting the same key twice gives kFileNotFound the second time.
    EXPECT_EQ(parent.deleteKey("Child"), err::kFileNotFound);
    EXPECT_EQ(software.deleteKey("Kova"), 0u);
    Key gone;
    EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Kova", &gone), err::kFileNotFound);

    // A hive root is never deleted.
    Key hive = Key::root(kLocalMachine);
    // An empty name on the hive root addresses the root itself, which is refused.
    EXPECT_EQ(hive.deleteKey(""), err::kAccessDenied);
}

TEST_F(RegistryKeyTest, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    Key key;
    ASSERT_EQ(Key::create(kLocalMachine, "Software\\MixedCase", &key), 0u);
    Key same;
    bool created = true;
    // created starts out true, so reading false afterwards proves the call set it.
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\mixedcase", &same, &created), 0u);
    EXPECT_FALSE(created);

    Key software;
    ASSERT_EQ(Key::open(kLocalMachine, "software", &software), 0u);
    std::string name;
    ASSERT_EQ(software.enumKey(0, &name), 0u);
    // Enumeration returns the case the key was created with, not the case used to open its parent.
    EXPECT_EQ(name, "MixedCase");

    ASSERT_EQ(key.setDword("TimeOut", 1), 0u);
    // "TIMEOUT" written through a second handle overwrites "TimeOut", so one value holds 2 and
    // keeps its first spelling.
    ASSERT_EQ(same.setDword("TIMEOUT", 2), 0u);
    std::uint32_t v = 0;
    ASSERT_EQ(key.getDword("timeout", &v), 0u);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(key.enumValue(0, &name), 0u);
    EXPECT_EQ(name, "TimeOut");
    EXPECT_EQ(key.enumValue(1, &name), err::kNoMoreItems);

    // Only ASCII letters fold: other bytes are compared as they are.
    Key umlaut;
    // The two names differ only in their last byte, which is not an ASCII letter, so they are
    // different keys and the open fails.
    ASSERT_EQ(Key::create(kLocalMachine, "Software\\\xC3\xA4", &umlaut), 0u);
    EXPECT_EQ(Key::open(kLocalMachine, "Software\\\xC3\x84", &umlaut), err::kFileNotFound);
}

TEST_F(RegistryKeyTest, AHandleOnADeletedKeyReports1018) {
    Key key;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Doomed", &key), 0u);
    ASSERT_EQ(key.setDword("v", 1), 0u);
    Key software;
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE", &software), 0u);
    ASSERT_EQ(software.deleteKey("Doomed"), 0u);

    std::uint32_t v = 0;
    std::string name;
    KeyInfo info;
    Key sub;
    // Every operation through a handle whose key was deleted reports kKeyDeleted, including using
    // it as the parent of create or open.
    EXPECT_EQ(key.getDword("v", &v), err::kKeyDeleted);
    EXPECT_EQ(key.setDword("v", 2), err::kKeyDeleted);
    EXPECT_EQ(key.deleteValue("v"), err::kKeyDeleted);
    EXPECT_EQ(key.enumKey(0, &name), err::kKeyDeleted);
    EXPECT_EQ(key.enumValue(0, &name), err::kKeyDeleted);
    EXPECT_EQ(key.queryInfo(&info), err::kKeyDeleted);
    EXPECT_EQ(Key::create(key, "Sub", &sub), err::kKeyDeleted);
    EXPECT_EQ(Key::open(key, "Sub", &sub), err::kKeyDeleted);

    // A new key of the same name is another key: the old handle stays dead.
    Key reborn;
    // Creating the same path again makes a new key; the old handle still reports kKeyDeleted.
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Doomed", &reborn), 0u);
    EXPECT_EQ(key.setDword("v", 3), err::kKeyDeleted);
}

TEST_F(RegistryKeyTest, AHandleRefusesWhatItWasNotOpenedFor) {
    Key writable;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Rights", &writable), 0u);
    ASSERT_EQ(writable.setDword("v", 1), 0u);

    Key reader;
    // Opened only with KEY_READ (plus KEY_WOW64_64KEY), the handle can read but cannot set, delete
    // or create subkeys.
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Rights", &reader, KEY_READ | KEY_WOW64_64KEY),
              0u);
    std::uint32_t v = 0;
    EXPECT_EQ(reader.getDword("v", &v), 0u);
    EXPECT_EQ(reader.setDword("v", 2), err::kAccessDenied);
    EXPECT_EQ(reader.deleteValue("v"), err::kAccessDenied);
    Key sub;
    EXPECT_EQ(Key::create(reader, "Sub", &sub), err::kAccessDenied);

    Key writer;
    // The reverse: KEY_WRITE allows setDword but refuses getDword and enumKey.
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Rights", &writer, KEY_WRITE), 0u);
    EXPECT_EQ(writer.setDword("v", 2), 0u);
    EXPECT_EQ(writer.getDword("v", &v), err::kAccessDenied);
    std::string name;
    EXPECT_EQ(writer.enumKey(0, &name), err::kAccessDenied);
}

TEST_F(RegistryKeyTest, PathsAndNamesOutsideTheRulesGive87) {
    Key key;
    // A component of exactly kMaxKeyNameLength characters is accepted; the first case adds one
    // more character and is refused.
    const std::string longest(kMaxKeyNameLength, 'k');
    EXPECT_EQ(Key::create(kLocalMachine, "SOFTWARE\\" + longest, &key), 0u);
    struct Case {
        std::string path;
        ErrorCode expected;
    };
    // A leading backslash and an empty component between two backslashes are invalid; a trailing
    // backslash is accepted and names SOFTWARE\Trailing, and an empty path succeeds.
    const Case cases[] = {
        {"SOFTWARE\\" + longest + "k", err::kInvalidParameter},
        {"\\SOFTWARE", err::kInvalidParameter},
        {"SOFTWARE\\\\Kova", err::kInvalidParameter},
        {"SOFTWARE\\Trailing\\", err::kSuccess},
        {"", err::kSuccess},
    };
    for (const auto& c : cases) {
        Key k;
        EXPECT_EQ(Key::create(kLocalMachine, c.path, &k), c.expected) << c.path;
    }
    Key trailing;
    EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Trailing", &trailing), 0u);

    // Value names follow the same rule: kMaxValueNameLength characters pass, one more gives
    // kInvalidParameter.
    EXPECT_EQ(key.setDword(std::string(kMaxValueNameLength, 'v'), 1), 0u);
    EXPECT_EQ(key.setDword(std::string(kMaxValueNameLength + 1, 'v'), 1), err::kInvalidParameter);
    // A Hive value that is none of the known hives gives kInvalidHandle.
    EXPECT_EQ(Key::open(static_cast<Hive>(0x80000004u), "", &key), err::kInvalidHandle);
}

TEST_F(RegistryKeyTest, DeleteTreeRemovesAKeyWithEverythingBelowIt) {
    Key top;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Tree", &top), 0u);
    for (const char* path : {"A\\B\\C", "A\\D", "E"}) {
        Key k;
        ASSERT_EQ(Key::create(top, path, &k), 0u);
        ASSERT_EQ(k.setString("name", path), 0u);
    }
    ASSERT_EQ(top.setDword("own", 1), 0u);
    Key keep;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\TreeNeighbour", &keep), 0u);

    // Deleting A removes B, C and D below it, along with their values, while the sibling E stays.
    ASSERT_EQ(deleteTree(top, "A"), 0u);
    Key k;
    EXPECT_EQ(Key::open(top, "A", &k), err::kFileNotFound);
    EXPECT_EQ(Key::open(top, "E", &k), 0u);

    // An empty path empties the key but keeps it.
    ASSERT_EQ(deleteTree(top, ""), 0u);
    KeyInfo info;
    ASSERT_EQ(top.queryInfo(&info), 0u);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
    EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\TreeNeighbour", &k), 0u);
    // A missing subpath gives kFileNotFound.
    EXPECT_EQ(deleteTree(top, "Missing"), err::kFileNotFound);
}

TEST_F(RegistryKeyTest, EachSystemRootHasItsOwnRegistry) {
    Key key;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\RootA", &key), 0u);
    {
        // While a second TempRoot is alive, new opens look in its registry, so RootA is not found
        // there.
        kova::testsupport::TempRoot other;
        Key k;
        EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\RootA", &k), err::kFileNotFound);
        // A handle keeps the registry it was opened in.
        EXPECT_EQ(key.setDword("v", 7), 0u);
    }
    // After the inner TempRoot ends, the first registry is used again and holds the 7 that the old
    // handle wrote meanwhile.
    std::uint32_t v = 0;
    Key again;
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE\\RootA", &again), 0u);
    EXPECT_EQ(again.getDword("v", &v), 0u);
    EXPECT_EQ(v, 7u);
}

TEST_F(RegistryKeyTest, ADatabaseFileDeletedUnderneathIsOpenedAfresh) {
    Key key;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Old", &key), 0u);
    // Removes the database together with its WAL and shared-memory files.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(root() / (std::string("registry.db") + suffix));
    // New handles go to the new file, which every other process opens too.
    Key fresh;
    EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Old", &fresh), err::kFileNotFound);
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\New", &fresh), 0u);
    // The create wrote a new registry.db in place of the removed one.
    EXPECT_TRUE(std::filesystem::exists(root() / "registry.db"));
}

}  // namespace
}  // namespace kova::registry
