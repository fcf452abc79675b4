// Block headers and the reference-count rules of container elements.
#include "linkhost/runtime/ItemData.h"

#include <cstdlib>

namespace linkhost::block {

// Blocks with no extra bytes come from the allocator and keep a pointer to it; larger blocks are
// heap-allocated with a null allocator, which tells Discard how to free them. A new block starts
// with a count of 1, no container and self-linked links.
BlockHeader* Make(CAllocator& allocator, std::size_t extra, std::uint32_t magic) {
    const std::size_t blockSize = allocator.BlockSize();
    void* memory = extra == 0 ? allocator.Alloc() : std::malloc(blockSize + extra);
    if (memory == nullptr) return nullptr;
    auto* header = new (memory) BlockHeader{};
    header->destroy = nullptr;
    header->magic = magic;
    header->blockSize = static_cast<std::uint32_t>(blockSize);
    header->refCount.store(1, std::memory_order_relaxed);
    header->container.store(nullptr, std::memory_order_relaxed);
    header->allocator = extra == 0 ? &allocator : nullptr;
    InitLinks(header->links);
    return header;
}

void Discard(BlockHeader* header) {
    CAllocator* allocator = header->allocator;
    header->~BlockHeader();
    if (allocator)
        allocator->Free(header);
    else
        std::free(header);
}

std::int32_t AddRef(BlockHeader* header) {
    return header->refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Adds a reference only while the count is above zero, so a block already released to 0 is never
// revived; a failed compare-exchange reloads count and retries.
bool TryAddRef(BlockHeader* header) {
    std::int32_t count = header->refCount.load(std::memory_order_relaxed);
    while (count > 0) {
        if (header->refCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

std::int32_t ReleaseKeepingBlock(BlockHeader* header, BlockHeader** dead) {
    *dead = nullptr;
    // A count of 2 returns 1 with *dead left null; only the release that reaches 0 goes on.
    const std::int32_t count = header->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return count;
    if (CBlockContainer* container = header->container.load(std::memory_order_acquire)) {
        CAutoLock lock(*container);
        // The container is checked again under its lock, since it may have changed before the lock
        // was taken.
        if (header->container.load(std::memory_order_relaxed) == container)
            container->UnlinkReleased(header);
    }
    // destroy runs once and is cleared; the block itself goes back through *dead for the caller to
    // free.
    if (header->destroy) header->destroy(ElementOf(header));
    header->destroy = nullptr;
    *dead = header;
    return 0;
}

std::int32_t Release(BlockHeader* header) {
    BlockHeader* dead = nullptr;
    const std::int32_t count = ReleaseKeepingBlock(header, &dead);
    if (dead) Discard(dead);
    return count;
}

void InitLinks(BlockLinks& links) {
    links.next = links.prev = &links;
}

// Links form a circular list; inserting before the list head appends at the tail.
void LinkBefore(BlockLinks& links, BlockLinks& position) {
    links.next = &position;
    links.prev = position.prev;
    position.prev->next = &links;
    position.prev = &links;
}

void Unlink(BlockLinks& links) {
    links.prev->next = links.next;
    links.next->prev = links.prev;
    // Leaving the links self-linked makes a second Unlink change nothing.
    InitLinks(links);
}

}  // namespace linkhost::block
