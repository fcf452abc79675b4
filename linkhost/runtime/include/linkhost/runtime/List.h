// CList: a thread-safe intrusive FIFO list of reference-counted elements made in the list's own
// blocks (ItemData.h). The list holds one reference to each element it contains. Every field is
// guarded by the list's critical section, taken inside each operation.
#pragma once

#include <cstdint>
#include <utility>

#include "linkhost/runtime/ItemData.h"

namespace linkhost {

// T derives from CItemData or is a CItem<X>.
template <class T>
class CList : public CBlockContainer {
  public:
    static constexpr std::size_t kDefaultBlockSize = sizeof(BlockHeader) + sizeof(T);

    explicit CList(std::size_t blockSize = kDefaultBlockSize, std::uint32_t maxFree = 16,
                   bool unique = false)
        : m_unique(unique), m_allocator(blockSize, maxFree) {
        block::InitLinks(m_head);
    }
    ~CList() override { RemoveAll(); }

    const char* GetClassName() const { return "CList"; }

    // A new element with reference count 1, in no container: from the allocator when extra is
    // 0, else a heap block of block size + extra. Null when no memory.
    template <class... Args>
    T* NewItem(std::size_t extra = 0, Args&&... args) {
        return block::MakeElement<T>(m_allocator, extra, kListBlockMagic,
                                     std::forward<Args>(args)...);
    }

    // Takes over the caller's reference. Null when the block is invalid or already in a
    // container; with the unique flag, an equal element already listed is returned instead.
    T* AddTail(T* item) { return InsertBefore(item, nullptr); }

    // Links the item before `position` (an element of this list; null means at the tail).
    T* InsertBefore(T* item, T* position) {
        if (!block::IsValid(item, kListBlockMagic, BlockSizeField())) return nullptr;
        BlockHeader* header = static_cast<BlockElement*>(item)->Block();
        CAutoLock lock(*this);
        if (m_unique) {
            if (T* found = FindEqual(*item)) return found;
        }
        if (header->container.load(std::memory_order_relaxed) != nullptr) return nullptr;
        BlockLinks* before = &m_head;
        if (position) {
            BlockHeader* at = static_cast<BlockElement*>(position)->Block();
            if (at == nullptr || at->container.load(std::memory_order_relaxed) != this)
                return nullptr;
            before = &at->links;
        }
        header->container.store(this, std::memory_order_release);
        block::LinkBefore(header->links, *before);
        ++m_count;
        return item;
    }

    // The first element, whose reference now belongs to the caller; null when empty.
    T* RemoveHead() {
        CAutoLock lock(*this);
        while (block::IsLinked(m_head)) {
            BlockHeader* header = block::FromLinks(m_head.next);
            Detach(header);
            // A dying element (count already 0) is being unlinked by its own Release.
            if (header->refCount.load(std::memory_order_acquire) > 0) return ElementOf(header);
        }
        return nullptr;
    }

    // Up to `max` elements from the head in one holding of the lock; the caller owns their
    // references. Returns how many were taken.
    std::size_t RemoveHeadBatch(T** out, std::size_t max) {
        CAutoLock lock(*this);
        std::size_t taken = 0;
        while (taken < max && block::IsLinked(m_head)) {
            BlockHeader* header = block::FromLinks(m_head.next);
            Detach(header);
            if (header->refCount.load(std::memory_order_acquire) > 0)
                out[taken++] = ElementOf(header);
        }
        return taken;
    }

    // Unlinks the item if this list holds it; the list's reference passes to the caller.
    bool Remove(T* item) {
        if (item == nullptr) return false;
        BlockHeader* header = static_cast<BlockElement*>(item)->Block();
        if (header == nullptr) return false;
        CAutoLock lock(*this);
        if (header->container.load(std::memory_order_relaxed) != this) return false;
        Detach(header);
        return true;
    }

    // Releases several elements; blocks that come back are freed to the allocator at once.
    void ReleaseBatch(T* const* items, std::size_t count) {
        constexpr std::size_t kChunk = 64;
        void* blocks[kChunk];
        std::size_t pending = 0;
        for (std::size_t i = 0; i < count; ++i) {
            BlockHeader* dead = nullptr;
            block::ReleaseKeepingBlock(static_cast<BlockElement*>(items[i])->Block(), &dead);
            if (dead == nullptr) continue;
            if (dead->allocator != &m_allocator) {
                block::Discard(dead);
                continue;
            }
            dead->~BlockHeader();
            blocks[pending++] = dead;
            if (pending == kChunk) {
                m_allocator.FreeBatch(blocks, pending);
                pending = 0;
            }
        }
        m_allocator.FreeBatch(blocks, pending);
    }

    // RemoveHead and Release until empty.
    void RemoveAll() {
        while (T* item = RemoveHead()) item->Release();
    }

    std::uint32_t GetCount() {
        CAutoLock lock(*this);
        return m_count;
    }

    // Calls f(element) for each element in order, under the list's lock; stops when f returns
    // true and returns that element with one more reference (null when none).
    template <class F>
    T* Find(F&& f) {
        CAutoLock lock(*this);
        for (BlockLinks* l = m_head.next; l != &m_head; l = l->next) {
            BlockHeader* header = block::FromLinks(l);
            T* element = ElementOf(header);
            if (f(*element) && block::TryAddRef(header)) return element;
        }
        return nullptr;
    }

    CAllocator& Allocator() { return m_allocator; }

    void UnlinkReleased(BlockHeader* header) override { Detach(header); }

  private:
    static T* ElementOf(BlockHeader* header) { return static_cast<T*>(block::ElementOf(header)); }
    std::uint32_t BlockSizeField() const {
        return static_cast<std::uint32_t>(m_allocator.BlockSize());
    }
    void Detach(BlockHeader* header) {
        block::Unlink(header->links);
        header->container.store(nullptr, std::memory_order_release);
        --m_count;
    }
    T* FindEqual(const T& item) {
        if constexpr (requires(const T& a, const T& b) { a.Equals(b); }) {
            for (BlockLinks* l = m_head.next; l != &m_head; l = l->next) {
                T* element = ElementOf(block::FromLinks(l));
                if (element->Equals(item)) return element;
            }
        }
        return nullptr;
    }

    BlockLinks m_head;
    std::uint32_t m_count = 0;
    const bool m_unique;
    CAllocator m_allocator;
};

}  // namespace linkhost
