// Several writers at once: threads of one process and forked processes on one database lose no
// write and never fail because another writer was busy; a change is seen by other processes at
// once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::registry {
namespace {

using testing::forkChild;
using testing::waitChild;

constexpr int kWritesPerWriter = 150;

// Writes kWritesPerWriter values named "<tag>_<n>" into the shared key, each in its own
// transaction; the first failure's code, 0 when all succeeded.
ErrorCode writeMany(const std::string& tag) {
    Key key;
    if (const ErrorCode rc = Key::create(kLocalMachine, "SOFTWARE\\Shared", &key); rc) return rc;
    for (int n = 0; n < kWritesPerWriter; ++n)
        if (const ErrorCode rc =
                key.setDword(tag + "_" + std::to_string(n), static_cast<std::uint32_t>(n));
            rc)
            return rc;
    return err::kSuccess;
}

std::uint32_t valueCount() {
    Key key;
    KeyInfo info;
    EXPECT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Shared", &key), 0u);
    EXPECT_EQ(key.queryInfo(&info), 0u);
    return info.values;
}

class RegistryConcurrencyTest : public kova::testsupport::RootedTest {};

TEST_F(RegistryConcurrencyTest, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4;
    std::vector<ErrorCode> results(kThreads, 1);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [t, &results] { results[t] = writeMany("t" + std::to_string(t)); });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], 0u) << "thread " << t;
    EXPECT_EQ(valueCount(), static_cast<std::uint32_t>(kThreads * kWritesPerWriter));
}

TEST_F(RegistryConcurrencyTest, ProcessesWritingAtOnceLoseNothingAndNeverFailBusy) {
    constexpr int kChildren = 4;
    // Use the database in the parent first, so the children inherit an open connection they
    // must not touch.
    Key parentKey;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Shared", &parentKey), 0u);

    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c)
        children.push_back(forkChild([c] {
            // Every child also creates the same new path: exactly one of them makes it.
            Key race;
            bool created = false;
            if (const ErrorCode rc =
                    Key::create(kLocalMachine, "SOFTWARE\\Race\\Same\\Path", &race, &created);
                rc) {
                std::fprintf(stderr, "create: %u\n", rc);
                return 1;
            }
            if (const ErrorCode rc = writeMany("p" + std::to_string(c)); rc) {
                std::fprintf(stderr, "write: %u\n", rc);
                return 1;
            }
            return created ? 10 : 0;
        }));
    const ErrorCode parentResult = writeMany("parent");
    int creators = 0;
    for (pid_t pid : children) {
        const int status = waitChild(pid);
        EXPECT_TRUE(status == 0 || status == 10) << "child exit " << status;
        creators += status == 10;
    }
    EXPECT_EQ(parentResult, 0u);
    EXPECT_EQ(creators, 1);
    EXPECT_EQ(valueCount(), static_cast<std::uint32_t>((kChildren + 1) * kWritesPerWriter));
}

TEST_F(RegistryConcurrencyTest, AChangeIsSeenByAnotherProcessAtOnce) {
    Key key;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Seen", &key), 0u);
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(key.setDword(name, 1), 0u);
    std::uint32_t v = 0;
    EXPECT_EQ(key.getDword("new", &v), err::kFileNotFound);
    std::string name;
    ASSERT_EQ(key.enumValue(0, &name), 0u);

    // The child writes a value, deletes the first one and ends; nothing else happens between.
    ASSERT_EQ(waitChild(forkChild([] {
                  Key k;
                  if (Key::open(kLocalMachine, "SOFTWARE\\Seen", &k)) return 1;
                  if (k.setDword("new", 42) || k.deleteValue("a")) return 2;
                  return 0;
              })),
              0);
    ASSERT_EQ(key.getDword("new", &v), 0u);
    EXPECT_EQ(v, 42u);
    ASSERT_EQ(key.enumValue(1, &name), 0u);
    EXPECT_EQ(name, "c");

    // And the other way round: the child checks what the parent wrote just before.
    ASSERT_EQ(key.setDword("fromParent", 7), 0u);
    EXPECT_EQ(waitChild(forkChild([] {
                  Key k;
                  std::uint32_t got = 0;
                  if (Key::open(kLocalMachine, "SOFTWARE\\Seen", &k, KEY_READ)) return 1;
                  return k.getDword("fromParent", &got) == 0 && got == 7 ? 0 : 2;
              })),
              0);
}

TEST_F(RegistryConcurrencyTest, AHandleInheritedOverForkIsNotUsedByTheChild) {
    Key key;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Inherited", &key), 0u);
    const int status = waitChild(
        forkChild([&key] { return key.setDword("v", 1) == err::kInvalidHandle ? 0 : 1; }));
    EXPECT_EQ(status, 0);
    std::uint32_t v = 0;
    EXPECT_EQ(key.getDword("v", &v), err::kFileNotFound);
}

// A snapshot keeps seeing the tree as it was while another process deletes part of it, refuses
// writes from its own thread, nests, and lets the latest state show once it ends.
TEST_F(RegistryConcurrencyTest, ASnapshotSeesOneStateWhileAnotherProcessDeletes) {
    Key base, doomed;
    ASSERT_EQ(Key::create(kLocalMachine, "SOFTWARE\\Snap", &base), 0u);
    ASSERT_EQ(Key::create(base, "Doomed", &doomed), 0u);
    ASSERT_EQ(doomed.setDword("v", 7), 0u);
    {
        const ReadSnapshot snapshot(base);
        ASSERT_EQ(snapshot.error(), 0u);
        const ReadSnapshot nested(base);
        EXPECT_EQ(nested.error(), 0u);
        EXPECT_EQ(waitChild(forkChild([] {
                      Key parent;
                      if (Key::open(kLocalMachine, "SOFTWARE\\Snap", &parent) != 0) return 1;
                      return deleteTree(parent, "Doomed") == 0 ? 0 : 2;
                  })),
                  0);
        std::uint32_t v = 0;
        EXPECT_EQ(doomed.getDword("v", &v), 0u);
        EXPECT_EQ(v, 7u);
        std::string name;
        EXPECT_EQ(base.enumKey(0, &name), 0u);
        EXPECT_EQ(name, "Doomed");
        EXPECT_EQ(base.setDword("w", 1), err::kAccessDenied);
    }
    std::uint32_t v = 0;
    EXPECT_EQ(doomed.getDword("v", &v), err::kKeyDeleted);
    std::string name;
    EXPECT_EQ(base.enumKey(0, &name), err::kNoMoreItems);
    EXPECT_EQ(base.setDword("w", 1), 0u);
}

}  // namespace
}  // namespace kova::registry
