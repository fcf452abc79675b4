// The parsed-file cache: changes made behind its back are seen by the next read, and readers and
// writers on many threads share it safely.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ProfileTest.h"

namespace kova::profile::testing {
namespace {

using CacheTest = ProfileTest;

TEST_F(CacheTest, InPlaceChangeIsSeen) {
    writeRaw(path(), "[s]\nk=1\n");
    EXPECT_EQ(getInt("s", "k", 0, path()), 1);
    writeRaw(path(), "[s]\nk=22\n");
    EXPECT_EQ(getInt("s", "k", 0, path()), 22);
}

TEST_F(CacheTest, SameSizeReplacementByRenameIsSeen) {
    // Another writer's usual way: a new file renamed over the old one within the same clock tick,
    // with the same size. Only the inode tells them apart.
    for (int round = 0; round < 20; ++round) {
        const std::string next = path("next.tmp");
        writeRaw(next, "[s]\nk=" + std::to_string(round % 10) + "\n");
        ASSERT_EQ(std::rename(next.c_str(), path().c_str()), 0);
        EXPECT_EQ(getInt("s", "k", -1, path()), round % 10) << round;
    }
}

TEST_F(CacheTest, DeletedFileGivesDefaults) {
    writeRaw(path(), "[s]\nk=1\n");
    EXPECT_EQ(getInt("s", "k", 0, path()), 1);
    std::filesystem::remove(path());
    EXPECT_EQ(getInt("s", "k", 7, path()), 7);
}

TEST_F(CacheTest, CodePageChangeParsesAgain) {
    // Under UTF-8 rules the two GBK names below fold alike and the first wins; under 936 they
    // are different names.
    writeRaw(path(), "[s]\n\x81\x41=upper\n\x81\x61=lower\n");
    EXPECT_EQ(getString("s", "\x81\x61", "", path()), "upper");
    text::setAnsiCodePageOverride(text::kCodePageGbk);
    EXPECT_EQ(getString("s", "\x81\x61", "", path()), "lower");
}

TEST_F(CacheTest, ManyFilesStayCorrectBeyondTheCacheSize) {
    for (int i = 0; i < 100; ++i)
        writeRaw(path("f" + std::to_string(i) + ".ini"), "[s]\nk=" + std::to_string(i) + "\n");
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(getInt("s", "k", -1, path("f" + std::to_string(i) + ".ini")), i);
    dropCache();
    EXPECT_EQ(getInt("s", "k", -1, path("f5.ini")), 5);
}

TEST_F(CacheTest, ThreadsWritingAndReadingOneFileLoseNothing) {
    constexpr int kWriters = 3, kKeys = 15;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::size_t seen = 0;
            while (writing.load()) {
                // Keys only ever get added, so a reader never sees fewer than before.
                const auto keys = getKeys("Shared", path());
                if (keys.size() < seen) ++badReads;
                seen = keys.size();
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kKeys; ++i) {
                const auto key = "w" + std::to_string(w) + "k" + std::to_string(i);
                if (!writeString("Shared", key.c_str(), std::to_string(i).c_str(), path()))
                    ++badReads;
            }
        });
    }
    for (auto& t : writers) t.join();
    writing = false;
    for (auto& t : readers) t.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(getKeys("Shared", path()).size(), static_cast<std::size_t>(kWriters * kKeys));
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(
                getInt("Shared", "w" + std::to_string(w) + "k" + std::to_string(i), -1, path()), i);
}

}  // namespace
}  // namespace kova::profile::testing
