// The receive ring: growth and shrink of its storage, ring order across the wrap, the
// data-available event, and reads that wait, time out or give up on a cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/RingBuffer.h"

namespace linkhost {
namespace {

using kova::testsupport::waitUntil;

// Exercises RingBuffer through Write, Read, Count, Capacity, Clear and DataEvent, using data from
// Sequence. Sequence's bytes begin at start and step by 13 modulo 256, so a byte copied from the
// wrong offset shows up. Storage is checked after each step: a default ring starts with none and
// grows, a ring built with false keeps its size, and kMaxGrowableCapacity bounds growth by
// dropping the oldest bytes. Reads take a time-out and, optionally, a cancel flag that an APC
// sets; the threaded tests wait for these with waitUntil or join.
std::vector<unsigned char> Sequence(std::size_t n, unsigned start = 0) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(start + i * 13);
    return v;
}

TEST(RingBuffer, GrowsToHoldTheDataAndShrinksBackOnceEmpty) {
    RingBuffer ring;
    EXPECT_EQ(ring.Capacity(), 0u);
    const auto data = Sequence(6000);
    // 6000 bytes need more than 4096, and the ring is expected to settle on 8192.
    EXPECT_EQ(ring.Write(data.data(), 6000), 6000u);
    EXPECT_EQ(ring.Capacity(), 8192u);
    std::vector<unsigned char> out(6000);
    EXPECT_EQ(ring.Read(out.data(), 6000, 0), 6000u);
    EXPECT_EQ(out, data);
    EXPECT_EQ(ring.Write(data.data(), 10), 10u);
    // Once read empty, the next small write finds the storage shrunk back to 4096, holding just
    // the 10 bytes.
    EXPECT_EQ(ring.Capacity(), 4096u);
    EXPECT_EQ(ring.Count(), 10u);
}

TEST(RingBuffer, KeepsRingOrderAcrossTheWrapAndWhenItGrows) {
    RingBuffer ring(4096, true);
    const auto a = Sequence(3000, 1);
    const auto b = Sequence(3000, 2);
    std::vector<unsigned char> out(2000);
    ring.Write(a.data(), 3000);
    // Now 1000 bytes are held from offset 2000, so the next 3000 reach past 4096 and wrap to the
    // start.
    ASSERT_EQ(ring.Read(out.data(), 2000, 0), 2000u);
    ring.Write(b.data(), 3000);  // wraps, then grows with the wrapped bytes in order
    EXPECT_EQ(ring.Capacity(), 4096u);
    // 4000 held plus 1000 more exceeds 4096, so the ring must grow and keep the wrapped bytes in
    // order.
    ring.Write(b.data(), 1000);
    EXPECT_EQ(ring.Capacity(), 8192u);
    std::vector<unsigned char> all(5000);
    ASSERT_EQ(ring.Read(all.data(), 5000, 0), 5000u);
    // Expected order: the unread last 1000 bytes of a, all of b, then the first 1000 bytes of b
    // again.
    std::vector<unsigned char> expected(a.begin() + 2000, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), b.begin(), b.begin() + 1000);
    EXPECT_EQ(all, expected);
}

TEST(RingBuffer, AGrowableRingStopsAtItsMostAndDropsTheOldestBytes) {
    constexpr std::uint32_t most = RingBuffer::kMaxGrowableCapacity;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> blocks;  // written in this order
        std::uint32_t lastDropped;          // reported by the last write
    } cases[] = {
        {"blocks up to the most", {most / 2, most / 2}, 0},
        {"one block more", {most / 2, most / 2, 4096}, 4096},
        {"the head of a block that overtakes the held bytes", {4096, most}, 4096},
        {"a block larger than the most", {100, most + 7}, 107},
    };
    // In each case, the count from the last write equals the total written minus the most, or 0 if
    // the total fits. For the last case that is 100 + most + 7 - most = 107.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingBuffer ring;
        std::vector<unsigned char> sent;
        std::uint32_t dropped = 0;
        for (std::uint32_t n : c.blocks) {
            // Each block starts from the number of bytes sent before it, so blocks differ and sent
            // holds the exact stream.
            const auto block = Sequence(n, static_cast<unsigned>(sent.size()));
            sent.insert(sent.end(), block.begin(), block.end());
            ring.Write(block.data(), n, &dropped);
        }
        EXPECT_EQ(dropped, c.lastDropped);
        // Only the newest most bytes can be held; a shorter stream must be kept whole.
        const std::size_t kept = std::min<std::size_t>(sent.size(), most);
        EXPECT_EQ(ring.Count(), kept);
        EXPECT_LE(ring.Capacity(), most);
        std::vector<unsigned char> out(kept);
        ASSERT_EQ(ring.Read(out.data(), static_cast<std::uint32_t>(kept), 0), kept);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), sent.end() - static_cast<long>(kept)))
            << "the newest bytes are kept, in order";
    }
}

TEST(RingBuffer, AFixedRingTakesOnlyWhatFitsAndSignalsWhileBytesWait) {
    RingBuffer ring(100, false);
    const auto data = Sequence(150);
    // A fixed ring of 100 takes the first 100 of 150 bytes, returns that count and does not grow.
    EXPECT_EQ(ring.Write(data.data(), 150), 100u);
    EXPECT_EQ(ring.Capacity(), 100u);
    EXPECT_EQ(kova::sync::waitForSingle(ring.DataEvent(), 0), kova::sync::kWaitObject0);
    std::vector<unsigned char> out(60);
    EXPECT_EQ(ring.Read(out.data(), 60, 0), 60u);  // bytes remain: the event is set again
    EXPECT_EQ(kova::sync::waitForSingle(ring.DataEvent(), 0), kova::sync::kWaitObject0);
    EXPECT_EQ(ring.Read(out.data(), 60, 0), 40u);
    // Only once all 100 bytes are read does a zero wait on the event time out.
    EXPECT_EQ(kova::sync::waitForSingle(ring.DataEvent(), 0), kova::sync::kWaitTimeout);
    ring.Write(data.data(), 5);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
    // After Clear, a read with zero time-out returns 0 at once.
    EXPECT_EQ(ring.Read(out.data(), 60, 0), 0u);
}

TEST(RingBuffer, AReadWaitsForTheWriterOrItsTimeOut) {
    RingBuffer ring;
    unsigned char out[8];
    // An empty ring with a time-out of 30 returns 0.
    EXPECT_EQ(ring.Read(out, 8, 30), 0u);
    std::atomic<std::uint32_t> got{0};
    // The reader asks for 8 bytes but is expected to return with the 3 written, whether they
    // arrive before or during its wait.
    std::thread reader([&] { got = ring.Read(out, 8, 10000); });
    ring.Write("abc", 3);
    reader.join();
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
}

TEST(RingBuffer, AnApcEndsTheWaitOnlyWhenTheCancelFlagIsSet) {
    RingBuffer ring;
    std::atomic<std::int32_t> cancel{0};
    std::atomic<kova::sync::ThreadId> readerId{0};
    std::atomic<std::uint32_t> result{99};
    std::atomic<int> apcs{0};
    std::thread reader([&] {
        readerId = kova::sync::currentThreadId();
        unsigned char out[8];
        result = ring.Read(out, 8, 10000, &cancel);
        // result packs both reads as first + 100 × second, so the expected 1 means one byte and
        // then none.
        result = result + 100 * ring.Read(out, 8, 10000, &cancel);
    });
    ASSERT_TRUE(waitUntil([&] { return readerId.load() != 0; }));
    // First read: an APC without the flag lets it go on waiting; the data then ends it.
    ASSERT_TRUE(kova::sync::queueApc(readerId, [&] { ++apcs; }));
    // Waiting for the APC to run before writing ensures it came during the first wait and did not
    // end it.
    ASSERT_TRUE(waitUntil([&] { return apcs.load() == 1; }));
    ring.Write("x", 1);
    // Second read: an APC that sets the flag ends it with nothing.
    ASSERT_TRUE(waitUntil([&] { return ring.Count() == 0; }));
    ASSERT_TRUE(kova::sync::queueApc(readerId, [&] {
        cancel = 1;
        ++apcs;
    }));
    reader.join();
    EXPECT_EQ(result, 1u);  // 1 byte, then 0 bytes
    EXPECT_EQ(apcs, 2);
}

}  // namespace
}  // namespace linkhost
