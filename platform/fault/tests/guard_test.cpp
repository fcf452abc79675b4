// Guarded regions against real unmapped and truncated-file pages: caught faults, nesting,
// per-thread guards, partial copies, and faults outside a guard still ending the process.
#include "kova/fault/guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "kova/testsupport/TempRoot.h"

namespace kova::fault {
namespace {

using testsupport::RootedTest;
// Fixture for the one case that needs a real file; it creates that file under root().
class FaultGuardFile : public RootedTest {};

// sysconf is queried on every call, and Mapping uses the result for both the size of the mapping
// and the offset of its second page.
std::size_t pageSize() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Two pages: the first readable and filled with a pattern, the second inaccessible.
class Mapping {
  public:
    Mapping() {
        // Both pages are mapped read-write so the first can be filled; only afterwards is the
        // second made PROT_NONE, so that any access to it raises SIGSEGV.
        base_ = static_cast<unsigned char*>(::mmap(nullptr, 2 * pageSize(), PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) throw std::runtime_error("mmap");
        // Byte i holds i truncated to unsigned char (0, 1, …, 255, 0, …), so the memcmp in the
        // copy test compares against varied, known content.
        for (std::size_t i = 0; i < pageSize(); ++i) base_[i] = static_cast<unsigned char>(i);
        ::mprotect(base_ + pageSize(), pageSize(), PROT_NONE);
    }
    // Unmaps both pages, the protected one included.
    ~Mapping() { ::munmap(base_, 2 * pageSize()); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const unsigned char* readable() const { return base_; }
    const unsigned char* unreadable() const { return base_ + pageSize(); }

  private:
    unsigned char* base_;
};

int readByte(const unsigned char* p) {
    // The volatile access keeps the compiler from dropping or moving the load: the load itself is
    // what must fault inside the guarded body.
    return *static_cast<const volatile unsigned char*>(p);
}

TEST(FaultGuard, BodyThatRunsToItsEndReturnsTrue) {
    int value = 0;
    EXPECT_TRUE(guarded([&] { value = 42; }));
    EXPECT_EQ(value, 42);
}

TEST(FaultGuard, InvalidReadReturnsToTheGuardWithItsAddress) {
    Mapping m;
    Fault fault;
    bool after = false;
    EXPECT_FALSE(guarded(
        [&] {
            // An offset of 5 lets the test check that the reported address is the exact byte read,
            // not the start of the page.
            readByte(m.unreadable() + 5);
            after = true;
        },
        &fault));
    // Control leaves the body at the faulting read and never resumes after it, so `after` stays
    // false.
    EXPECT_FALSE(after);
    EXPECT_EQ(fault.signal, SIGSEGV);
    EXPECT_EQ(fault.code, kAccessViolation);
    EXPECT_EQ(fault.address, m.unreadable() + 5);
    // The guard is reusable and the thread's signal mask was restored.
    EXPECT_FALSE(guarded([&] { readByte(m.unreadable()); }));
}

TEST_F(FaultGuardFile, ReadBeyondTheEndOfAMappedFileIsAnInPageError) {
    // The file is created empty, so mapping one page of it succeeds, but touching that page has no
    // file data behind it and raises SIGBUS.
    const auto path = root() / "empty";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    void* p = ::mmap(nullptr, pageSize(), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    Fault fault;
    EXPECT_FALSE(guarded([&] { readByte(static_cast<const unsigned char*>(p)); }, &fault));
    EXPECT_EQ(fault.signal, SIGBUS);
    EXPECT_EQ(fault.code, kInPageError);
    ::munmap(p, pageSize());
}

TEST(FaultGuard, NestedGuardsCatchAtTheInnermost) {
    Mapping m;
    bool innerCaught = false;
    bool outerFinished = false;
    EXPECT_TRUE(guarded([&] {
        // Only the inner guard sees the fault, so its false result is negated here and the outer
        // guard still returns true.
        innerCaught = !guarded([&] { readByte(m.unreadable()); });
        outerFinished = true;
    }));
    EXPECT_TRUE(innerCaught);
    EXPECT_TRUE(outerFinished);
}

TEST(FaultGuard, EachThreadHasItsOwnGuards) {
    Mapping m;
    std::vector<int> caught(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own t by value and writes only caught[t], so no two threads
        // write the same element.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) caught[t] += !guarded([&] { readByte(m.unreadable()); });
        });
    }
    for (auto& th : threads) th.join();
    // Every one of the 50 attempts in each thread must have been caught.
    for (int c : caught) EXPECT_EQ(c, 50);
}

TEST(FaultGuard, CopyStopsAtTheFirstUnreadablePage) {
    Mapping m;
    struct Case {
        std::size_t startBeforeEnd;  // bytes of the readable page before the start
        std::size_t length;
        std::size_t expected;
    } cases[] = {{100, 50, 50}, {100, 100, 100}, {100, 300, 100}, {0, 10, 0}};
    for (const auto& c : cases) {
        // The 0xEE fill marks untouched bytes; only the expected prefix is compared with the
        // source.
        std::vector<unsigned char> out(c.length, 0xEE);
        const unsigned char* from = m.unreadable() - c.startBeforeEnd;
        EXPECT_EQ(copyGuarded(out.data(), from, c.length), c.expected) << c.startBeforeEnd;
        EXPECT_EQ(std::memcmp(out.data(), from, c.expected), 0);
    }
    // A null destination or a null source copies nothing and returns 0.
    EXPECT_EQ(copyGuarded(nullptr, m.readable(), 10), 0u);
    unsigned char one = 0;
    EXPECT_EQ(copyGuarded(&one, nullptr, 10), 0u);
}

TEST(FaultGuardDeathTest, FaultOutsideAnyGuardStillEndsTheProcess) {
    // The threadsafe style re-executes the test binary for the child, and the empty matcher
    // accepts any output: only the child's death is required.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            installHandler();
            Mapping m;
            readByte(m.unreadable());
        },
        "");
}

}  // namespace
}  // namespace kova::fault
