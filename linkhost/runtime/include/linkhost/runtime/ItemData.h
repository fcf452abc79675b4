// Container blocks: the header that precedes every list or map element (magic number, block
// size, reference count, owning container, allocator, links, map key), the reference-count rules
// that go with it, and the element classes that count in it (CItemData, CItem<T>).
// Not the containers' own operations (List.h, Map.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "linkhost/runtime/Allocator.h"
#include "linkhost/runtime/Object.h"
#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

inline constexpr std::uint32_t kListBlockMagic = 0xA8B7C6D5u;
inline constexpr std::uint32_t kMapBlockMagic = 0xF1E2D3C4u;

class CBlockContainer;

struct BlockLinks {
    BlockLinks* next;
    BlockLinks* prev;
};

// At the start of every block, directly followed by the element. The links point to themselves
// while the element is in no container; links, hash and key are guarded by the holding
// container's lock.
struct alignas(16) BlockHeader {
    void (*destroy)(void* element);  // destroys the element in place
    std::uint32_t magic;
    std::uint32_t blockSize;  // the container instance's block size
    std::atomic<std::int32_t> refCount;
    std::uint32_t hash;                       // map blocks only
    std::atomic<CBlockContainer*> container;  // changed under that container's lock
    CAllocator* allocator;                    // null for a heap block
    BlockLinks links;
    std::uintptr_t key;  // map blocks only
};

// Base of CList and CMap: what a Release that reaches 0 needs from the element's container.
class CBlockContainer : public CCriticalSection {
  public:
    // Called with the container's lock held: unlink the element and uncount it.
    virtual void UnlinkReleased(BlockHeader* header) = 0;
};

namespace block {

inline void* ElementOf(BlockHeader* header) {
    return header + 1;
}
inline BlockHeader* FromLinks(BlockLinks* links) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(links) -
                                          offsetof(BlockHeader, links));
}

// A block from the allocator when extra is 0, else a heap block of block size + extra; the
// header is written with reference count 1 and no container. Null when no memory.
BlockHeader* Make(CAllocator& allocator, std::size_t extra, std::uint32_t magic);
// Returns a block whose element was never constructed (or is already destroyed).
void Discard(BlockHeader* header);

std::int32_t AddRef(BlockHeader* header);
// Adds a reference unless the count is already 0 (the element is being destroyed).
bool TryAddRef(BlockHeader* header);
// At 0: unlinks from a container that still holds the element, destroys it, frees the block.
std::int32_t Release(BlockHeader* header);
// As Release, but a block whose count reached 0 is handed out in *dead (element destroyed, block
// not yet freed) so the caller can free several at once.
std::int32_t ReleaseKeepingBlock(BlockHeader* header, BlockHeader** dead);

void InitLinks(BlockLinks& links);
void LinkBefore(BlockLinks& links, BlockLinks& position);
void Unlink(BlockLinks& links);
inline bool IsLinked(const BlockLinks& links) {
    return links.next != &links;
}

struct Access;  // binds an element to its block

}  // namespace block

// What makes an object a container element: the block it was made in (null for an object made
// anywhere else, whose AddRef and Release then do nothing, as CObject's).
class BlockElement {
  public:
    BlockHeader* Block() const { return m_block; }

  protected:
    BlockElement() = default;
    ~BlockElement() = default;

  private:
    friend struct block::Access;
    BlockHeader* m_block = nullptr;
};

// The element type of lists (and of maps): counts in its block header.
class CItemData : public CObject, public BlockElement {
  public:
    const char* GetClassName() const override { return "CItemData"; }
    std::int32_t AddRef() override { return Block() ? block::AddRef(Block()) : 0; }
    std::int32_t Release() override { return Block() ? block::Release(Block()) : 0; }
};

// Makes a class that keeps CObject's do-nothing counting into a container element.
template <class T>
class CItem : public T, public BlockElement {
  public:
    using T::T;
    std::int32_t AddRef() override { return Block() ? block::AddRef(Block()) : 0; }
    std::int32_t Release() override { return Block() ? block::Release(Block()) : 0; }
};

namespace block {

struct Access {
    static void Bind(BlockElement& element, BlockHeader* header) { element.m_block = header; }
};

// A block is valid for a container when it was made by a container (the element knows its
// header), its count is not negative, and its size and magic number are the container's.
template <class T>
bool IsValid(T* element, std::uint32_t magic, std::uint32_t blockSize) {
    if (element == nullptr) return false;
    BlockHeader* header = static_cast<BlockElement*>(element)->Block();
    if (header == nullptr || ElementOf(header) != static_cast<void*>(element)) return false;
    return header->refCount.load(std::memory_order_relaxed) >= 0 &&
           header->blockSize == blockSize && header->magic == magic;
}

// Makes a block and constructs a T in it.
template <class T, class... Args>
T* MakeElement(CAllocator& allocator, std::size_t extra, std::uint32_t magic, Args&&... args) {
    static_assert(alignof(T) <= alignof(BlockHeader));
    if (allocator.BlockSize() < sizeof(BlockHeader) + sizeof(T)) return nullptr;
    BlockHeader* header = Make(allocator, extra, magic);
    if (header == nullptr) return nullptr;
    T* element = new (ElementOf(header)) T(std::forward<Args>(args)...);
    Access::Bind(*element, header);
    header->destroy = [](void* e) { static_cast<T*>(e)->~T(); };
    return element;
}

}  // namespace block
}  // namespace linkhost
