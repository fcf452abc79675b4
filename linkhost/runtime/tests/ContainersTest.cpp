// The block allocator, container blocks (magic numbers, sizes, reference counts) and the list and
// map built on them: ownership hand-over, removal on last release, refusal of invalid blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "linkhost/runtime/Allocator.h"
#include "linkhost/runtime/List.h"
#include "linkhost/runtime/Map.h"

namespace linkhost {
namespace {

// A test element that counts its destruction through an optional shared counter and reads its
// reference count from its container block. Equals is what a unique list compares.
class Counted : public CItemData {
  public:
    explicit Counted(int value = 0, std::atomic<int>* destroyed = nullptr)
        : value(value), destroyed(destroyed) {}
    ~Counted() override {
        if (destroyed) ++*destroyed;
    }
    bool Equals(const Counted& other) const { return value == other.value; }
    std::int32_t Count() const { return Block()->refCount.load(); }

    int value;
    std::atomic<int>* destroyed;
};

// A plain object that becomes a container element through CItem.
class Plain : public CObject {
  public:
    explicit Plain(int v) : v(v) {}
    int v;
};

TEST(Allocator, KeepsAtMostTheMaximumOfFreedBlocksForReuse) {
    // Block size 100, with at most two freed blocks kept. A later Alloc takes one of the two back
    // off the free list.
    CAllocator allocator(100, 2);
    EXPECT_EQ(allocator.GetClassName(), std::string("CAllocator"));
    void* a = allocator.Alloc();
    void* b = allocator.Alloc();
    void* c = allocator.Alloc();
    allocator.Free(a);
    allocator.Free(b);
    allocator.Free(c);  // beyond the maximum: back to the heap
    EXPECT_EQ(allocator.FreeCount(), 2u);
    void* again = allocator.Alloc();
    EXPECT_TRUE(again == a || again == b);
    EXPECT_EQ(allocator.FreeCount(), 1u);
    allocator.Free(again);
    // A 1-byte request reports an 8-byte block, so block sizes are rounded up.
    EXPECT_EQ(CAllocator(1, 0).BlockSize(), 8u);
}

// A stashing allocator: blocks freed anywhere come back through the free list a batch at a time,
// and a stash outliving its allocator gives its blocks back to the heap (the leak checker and the
// address checker watch both).
TEST(Allocator, ThreadStashesRefillFromTheFreeListAndOutliveTheirAllocator) {
    auto first = std::make_unique<CAllocator>(64, 100);
    first->UseThreadStash();
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(first->Alloc());
    std::thread([&] {
        for (void* block : blocks) first->Free(block);  // freed by another thread
    }).join();
    // All 40 blocks freed on the other thread land in the shared free list, within the maximum of
    // 100.
    EXPECT_EQ(first->FreeCount(), 40u);
    void* reused = first->Alloc();
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), reused), blocks.end());
    // The Alloc moved a batch of kStashBlocks from the free list into this thread's stash and
    // returned one of them.
    EXPECT_EQ(first->FreeCount(), 40u - CAllocator::kStashBlocks);
    first->Free(reused);
    first.reset();  // this thread's stash still holds blocks of it

    CAllocator second(64, 100);
    second.UseThreadStash();
    void* fresh = second.Alloc();
    ASSERT_NE(fresh, nullptr);
    // Writing all 64 bytes lets the address checker confirm that a new allocator's blocks are
    // usable after the first allocator's stash was left behind.
    std::memset(fresh, 0xA5, 64);
    second.Free(fresh);
    std::thread([&] { second.Free(second.Alloc()); }).join();  // a stash that ends with its thread
}

TEST(List, HandsReferencesOverInFifoOrder) {
    std::atomic<int> destroyed{0};
    CList<Counted> list;
    for (int i = 0; i < 3; ++i) {
        // The first argument is the extra byte count and the rest go to Counted's constructor. A
        // new element starts with one reference, which AddTail takes over.
        Counted* item = list.NewItem(0, i, &destroyed);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Count(), 1);
        EXPECT_EQ(list.AddTail(item), item);
    }
    EXPECT_EQ(list.GetCount(), 3u);
    for (int i = 0; i < 3; ++i) {
        Counted* item = list.RemoveHead();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->value, i);
        // RemoveHead hands the list's reference back without adding one, so the single Release
        // destroys the element.
        EXPECT_EQ(item->Count(), 1);
        EXPECT_EQ(item->Release(), 0);
    }
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list.Allocator().FreeCount(), 3u);  // the blocks went back for reuse
}

TEST(List, ReleasingTheLastReferenceOfAListedElementRemovesIt) {
    std::atomic<int> destroyed{0};
    CList<Counted> list;
    Counted* first = list.NewItem(0, 1, &destroyed);
    Counted* second = list.NewItem(0, 2, &destroyed);
    list.AddTail(first);
    list.AddTail(second);
    // Releasing the only reference of a listed element both destroys it and unlinks it, leaving
    // just the second.
    EXPECT_EQ(first->Release(), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.RemoveHead(), second);
    second->Release();
}

TEST(List, ExtraBytesGiveAHeapBlockThatGoesBackToTheHeap) {
    CList<Counted> list(CList<Counted>::kDefaultBlockSize, 16);
    Counted* big = list.NewItem(5000);
    ASSERT_NE(big, nullptr);
    // With 5000 extra bytes the element comes from the heap: no allocator is recorded, yet
    // blockSize still holds the list's size.
    EXPECT_EQ(big->Block()->allocator, nullptr);
    EXPECT_EQ(big->Block()->blockSize, CList<Counted>::kDefaultBlockSize);
    std::memset(static_cast<void*>(big + 1), 0xAB, 5000);  // the extra bytes follow the element
    big->Release();
    // A heap block goes back to the heap on release, so the free list stays empty.
    EXPECT_EQ(list.Allocator().FreeCount(), 0u);
}

TEST(List, InsertBeforeAPositionAndRemoveAGivenElement) {
    CList<Counted> list;
    Counted* a = list.NewItem(0, 1);
    Counted* c = list.NewItem(0, 3);
    Counted* b = list.NewItem(0, 2);
    list.AddTail(a);
    list.AddTail(c);
    // b goes ahead of c, giving 1 2 3 before a is removed.
    EXPECT_EQ(list.InsertBefore(b, c), b);
    EXPECT_TRUE(list.Remove(a));
    // Once a is unlisted a second removal fails. After the first removal the reference is the
    // caller's to release.
    EXPECT_FALSE(list.Remove(a));
    a->Release();
    std::vector<int> order;
    while (Counted* item = list.RemoveHead()) {
        order.push_back(item->value);
        item->Release();
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

TEST(List, UniqueListReturnsTheEqualElementInstead) {
    // The third constructor argument makes the list unique. An element equal under Equals is not
    // added and the listed one is returned instead, so the twin stays the caller's to release.
    CList<Counted> list(CList<Counted>::kDefaultBlockSize, 16, true);
    Counted* first = list.NewItem(0, 7);
    Counted* twin = list.NewItem(0, 7);
    EXPECT_EQ(list.AddTail(first), first);
    EXPECT_EQ(list.AddTail(twin), first);
    EXPECT_EQ(list.GetCount(), 1u);
    twin->Release();
}

TEST(Containers, InvalidBlocksAreRefusedAndLeaveTheContainerUnchanged) {
    CList<Counted> list;
    CList<Counted> otherSize(CList<Counted>::kDefaultBlockSize + 64, 16);
    CMap<int, Counted> map;
    // Each candidate is refused for a different reason: null, not from a container, from the other
    // kind of container, another block size, a damaged magic number, a negative count, or already
    // listed elsewhere.
    Counted onStack;
    Counted* mapBlock = map.NewItem();
    Counted* wrongSize = otherSize.NewItem();
    Counted* corrupt = list.NewItem();
    Counted* negative = list.NewItem();
    Counted* listed = list.NewItem();
    CList<Counted> elsewhere;
    elsewhere.AddTail(listed);

    EXPECT_EQ(list.AddTail(nullptr), nullptr);
    EXPECT_EQ(list.AddTail(&onStack), nullptr);
    EXPECT_EQ(list.AddTail(mapBlock), nullptr);
    Counted* listBlock = list.NewItem();
    EXPECT_EQ(map.SetAt(1, listBlock), nullptr);
    EXPECT_EQ(list.AddTail(wrongSize), nullptr);
    corrupt->Block()->magic ^= 1;
    EXPECT_EQ(list.AddTail(corrupt), nullptr);
    // The magic number and count are put back so the final Releases work on valid blocks.
    corrupt->Block()->magic ^= 1;
    negative->Block()->refCount = -1;
    EXPECT_EQ(list.AddTail(negative), nullptr);
    negative->Block()->refCount = 1;
    EXPECT_EQ(list.AddTail(listed), nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(map.GetCount(), 0u);

    // Objects made outside a container count nothing, as CObject's operations.
    EXPECT_EQ(onStack.AddRef(), 0);
    EXPECT_EQ(onStack.Release(), 0);
    for (Counted* item : {mapBlock, listBlock, wrongSize, corrupt, negative}) item->Release();
}

TEST(Map, SetAtWithAPresentKeyReturnsTheExistingEntryWithOneMoreReference) {
    std::atomic<int> destroyed{0};
    CMap<int, Counted> map;
    Counted* entry = map.NewItem(0, 1, &destroyed);
    EXPECT_EQ(map.SetAt(42, entry), entry);
    Counted* other = map.NewItem(0, 2, &destroyed);
    // With key 42 present, the new element is not stored. The existing one comes back with a
    // reference added, so entry counts 2 and other remains the caller's to release.
    EXPECT_EQ(map.SetAt(42, other), entry);
    EXPECT_EQ(entry->Count(), 2);
    EXPECT_EQ(map.GetCount(), 1u);
    other->Release();
    entry->Release();
    // Only other is destroyed, while entry keeps the map's reference.
    EXPECT_EQ(destroyed, 1);

    Counted* found = nullptr;
    EXPECT_TRUE(map.Lookup(42, found));
    EXPECT_EQ(found, entry);
    // Lookup adds a reference for the caller, and a failed Lookup sets the output to nullptr.
    EXPECT_EQ(found->Count(), 2);
    found->Release();
    EXPECT_FALSE(map.Lookup(43, found));
    EXPECT_EQ(found, nullptr);
}

TEST(Map, RemoveKeyHandsTheReferenceOverOrReleasesIt) {
    std::atomic<int> destroyed{0};
    CMap<int, Counted> map(5);
    map.SetAt(1, map.NewItem(0, 1, &destroyed));
    map.SetAt(6, map.NewItem(0, 6, &destroyed));  // same bucket as 1
    Counted* taken = nullptr;
    // Given an output pointer, RemoveKey hands the map's reference over, so nothing is destroyed
    // until the caller releases. Without one it releases the reference itself.
    EXPECT_TRUE(map.RemoveKey(6, &taken));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->value, 6);
    EXPECT_EQ(destroyed, 0);
    taken->Release();
    EXPECT_TRUE(map.RemoveKey(1));
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(map.RemoveKey(1));
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(Map, ReleasingTheLastReferenceOfAMappedEntryRemovesIt) {
    std::atomic<int> destroyed{0};
    CMap<int, Counted> map;
    Counted* entry = map.NewItem(0, 1, &destroyed);
    map.SetAt(3, entry);
    // SetAt took over the only reference, so this Release destroys the entry and removes it from
    // the map.
    entry->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(map.GetCount(), 0u);
    Counted* found = nullptr;
    EXPECT_FALSE(map.Lookup(3, found));
}

TEST(Map, PointerKeysHashByAddressAndPlainClassesBecomeEntries) {
    int anchors[4];
    using PointerMap = CMap<int*, CItem<Plain>>;
    using IntMap = CMap<int, CItem<Plain>>;
    EXPECT_EQ(PointerMap::Hash(&anchors[0]),
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&anchors[0]) >> 5));
    EXPECT_EQ(IntMap::Hash(-1), 0xFFFFFFFFu);
    {
        PointerMap map;
        for (int i = 0; i < 4; ++i) map.SetAt(&anchors[i], map.NewItem(0, i));
        int sum = 0;
        map.ForEach([&](int* key, CItem<Plain>& entry) {
            EXPECT_EQ(key, &anchors[entry.v]);
            sum += entry.v;
        });
        // The values 0 to 3 sum to 6, so ForEach visited each entry once.
        EXPECT_EQ(sum, 6);
        CItem<Plain>* found = nullptr;
        ASSERT_TRUE(map.Lookup(&anchors[2], found));
        EXPECT_EQ(found->v, 2);
        // Release returns 1 because the map still holds its own reference.
        EXPECT_EQ(found->Release(), 1);
    }  // the destructor releases the rest
}

TEST(Containers, ConcurrentProducersConsumersAndReleases) {
    std::atomic<int> destroyed{0};
    CList<Counted> list;
    constexpr int kPerProducer = 5000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                Counted* item = list.NewItem(0, p, &destroyed);
                // The extra reference keeps item valid through AddTail even when a consumer
                // removes and releases it at once.
                item->AddRef();  // the producer keeps one for a while
                list.AddTail(item);
                item->Release();
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (taken.load() < 3 * kPerProducer) {
                if (Counted* item = list.RemoveHead()) {
                    item->Release();
                    ++taken;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // 3 producers of 5000 give 15000 elements, and all of them must be destroyed once the last
    // references are dropped.
    EXPECT_EQ(destroyed, 3 * kPerProducer);
    EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
}  // namespace linkhost
