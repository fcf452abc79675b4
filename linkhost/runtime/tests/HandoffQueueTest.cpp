// The lock-free hand-over queue: many producers, takers one at a time, nothing lost, duplicated
// or reordered within a producer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "linkhost/runtime/HandoffQueue.h"

namespace linkhost {
namespace {

// Elements carry their queue link by deriving from HandoffLink, plus the producer and sequence the
// taker checks.
struct Item : HandoffLink {
    int producer = 0;
    int sequence = 0;
};

TEST(HandoffQueue, EmptyThenFifoForOneProducer) {
    HandoffQueue queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    Item items[3];
    for (int i = 0; i < 3; ++i) {
        items[i].sequence = i;
        queue.Push(&items[i]);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Pop(), &items[i]);
    EXPECT_EQ(queue.Pop(), nullptr);
    queue.Push(&items[1]);  // an element taken may be queued again
    EXPECT_EQ(queue.Pop(), &items[1]);
}

TEST(HandoffQueue, ManyProducersAndTakersInTurnLoseNothingAndKeepEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kEach = 20000;
    // All elements are made up front, so their addresses stay fixed while queued.
    std::vector<Item> items(kProducers * kEach);
    HandoffQueue queue;
    std::mutex takeLock;
    std::vector<int> next(kProducers, 0);
    std::atomic<int> taken{0};
    std::atomic<bool> disorder{false};

    const auto take = [&] {
        while (taken.load() < kProducers * kEach) {
            // The lock lets only one taker pop at a time. It is released at the end of each pass,
            // so empty pops spin without blocking the other taker.
            std::lock_guard<std::mutex> lock(takeLock);
            auto* item = static_cast<Item*>(queue.Pop());
            if (item == nullptr) continue;
            // Each producer's expected sequence starts at 0, and any gap or repeat sets disorder.
            if (item->sequence != next[item->producer]) disorder = true;
            next[item->producer] = item->sequence + 1;
            ++taken;
        }
    };
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Item& item = items[static_cast<std::size_t>(p * kEach + i)];
                item.producer = p;
                item.sequence = i;
                queue.Push(&item);
            }
        });
    }
    threads.emplace_back(take);
    threads.emplace_back(take);
    for (auto& thread : threads) thread.join();

    EXPECT_FALSE(disorder.load());
    EXPECT_EQ(taken.load(), kProducers * kEach);
    // Each producer's last item was sequence kEach - 1, so next ends at kEach.
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
    // Nothing may remain once every item was taken.
    EXPECT_EQ(queue.Pop(), nullptr);
}

}  // namespace
}  // namespace linkhost
