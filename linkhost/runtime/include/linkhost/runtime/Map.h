// CMap: a thread-safe hash map of reference-counted entries made in the map's own blocks
// (ItemData.h), keyed by an integer or a pointer kept in the block header. The map holds one
// reference to each entry it contains. Every field is guarded by the map's critical section.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "linkhost/runtime/ItemData.h"

namespace linkhost {

// K is an integer or pointer type; T derives from CItemData or is a CItem<X>.
template <class K, class T>
class CMap : public CBlockContainer {
    static_assert(std::is_integral_v<K> || std::is_pointer_v<K>, "integer or pointer keys");

  public:
    static constexpr std::size_t kDefaultBlockSize = sizeof(BlockHeader) + sizeof(T);

    explicit CMap(std::uint32_t bucketCount = 17, std::size_t blockSize = kDefaultBlockSize,
                  std::uint32_t maxFree = 16)
        : m_bucketCount(bucketCount ? bucketCount : 1), m_allocator(blockSize, maxFree) {}
    ~CMap() override { RemoveAll(); }

    const char* GetClassName() const { return "CMap"; }

    // The key itself for integers, the address shifted right by 5 bits for pointers.
    static std::uint32_t Hash(K key) {
        if constexpr (std::is_pointer_v<K>)
            return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key) >> 5);
        else
            return static_cast<std::uint32_t>(key);
    }

    template <class... Args>
    T* NewItem(std::size_t extra = 0, Args&&... args) {
        return block::MakeElement<T>(m_allocator, extra, kMapBlockMagic,
                                     std::forward<Args>(args)...);
    }

    // Found: the entry with one more reference, TRUE. Otherwise FALSE and null.
    bool Lookup(K key, T*& entry) {
        CAutoLock lock(*this);
        entry = nullptr;
        if (BlockHeader* header = FindHeader(key); header && block::TryAddRef(header)) {
            entry = ElementOf(header);
            return true;
        }
        return false;
    }

    // Absent key: the map takes over the caller's reference and returns the entry. Present
    // key: returns the existing entry with one more reference and leaves the new one out.
    // Null for an invalid block or one already in a container.
    T* SetAt(K key, T* entry) {
        if (!block::IsValid(entry, kMapBlockMagic, BlockSizeField())) return nullptr;
        BlockHeader* header = static_cast<BlockElement*>(entry)->Block();
        CAutoLock lock(*this);
        if (!m_buckets) {
            m_buckets = std::make_unique<BlockLinks[]>(m_bucketCount);
            for (std::uint32_t i = 0; i < m_bucketCount; ++i) block::InitLinks(m_buckets[i]);
        }
        if (BlockHeader* existing = FindHeader(key); existing && block::TryAddRef(existing))
            return ElementOf(existing);
        if (header->container.load(std::memory_order_relaxed) != nullptr) return nullptr;
        header->hash = Hash(key);
        header->key = ToStored(key);
        header->container.store(this, std::memory_order_release);
        block::LinkBefore(header->links, m_buckets[header->hash % m_bucketCount]);
        ++m_count;
        return entry;
    }

    // Unlinks the entry of the key. The map's reference goes to the caller when it asks for
    // the entry, otherwise it is released here. FALSE when the key is absent.
    bool RemoveKey(K key, T** entry = nullptr) {
        if (entry) *entry = nullptr;
        BlockHeader* header;
        {
            CAutoLock lock(*this);
            header = FindHeader(key);
            if (header == nullptr) return false;
            Detach(header);
        }
        if (entry)
            *entry = ElementOf(header);
        else
            ElementOf(header)->Release();
        return true;
    }

    // Takes the first entry of the first non-empty bucket, one at a time, and releases it
    // without holding the lock (a Release may need it); then frees the bucket array.
    void RemoveAll() {
        for (;;) {
            T* entry = nullptr;
            {
                CAutoLock lock(*this);
                while (BlockHeader* header = FirstHeader()) {
                    Detach(header);
                    // A dying entry (count already 0) is finished by its own Release.
                    if (header->refCount.load(std::memory_order_acquire) > 0) {
                        entry = ElementOf(header);
                        break;
                    }
                }
                if (!entry) {
                    m_buckets.reset();
                    return;
                }
            }
            entry->Release();
        }
    }

    std::uint32_t GetCount() {
        CAutoLock lock(*this);
        return m_count;
    }

    // Calls f(key, entry) for each entry under the map's lock.
    template <class F>
    void ForEach(F&& f) {
        CAutoLock lock(*this);
        for (std::uint32_t i = 0; m_buckets && i < m_bucketCount; ++i) {
            for (BlockLinks* l = m_buckets[i].next; l != &m_buckets[i]; l = l->next) {
                BlockHeader* header = block::FromLinks(l);
                f(FromStored(header->key), *ElementOf(header));
            }
        }
    }

    CAllocator& Allocator() { return m_allocator; }

    void UnlinkReleased(BlockHeader* header) override { Detach(header); }

  private:
    static T* ElementOf(BlockHeader* header) { return static_cast<T*>(block::ElementOf(header)); }
    static std::uintptr_t ToStored(K key) {
        if constexpr (std::is_pointer_v<K>)
            return reinterpret_cast<std::uintptr_t>(key);
        else
            return static_cast<std::uintptr_t>(key);
    }
    static K FromStored(std::uintptr_t stored) {
        if constexpr (std::is_pointer_v<K>)
            return reinterpret_cast<K>(stored);
        else
            return static_cast<K>(stored);
    }
    std::uint32_t BlockSizeField() const {
        return static_cast<std::uint32_t>(m_allocator.BlockSize());
    }
    BlockHeader* FirstHeader() {
        for (std::uint32_t i = 0; m_buckets && i < m_bucketCount; ++i)
            if (block::IsLinked(m_buckets[i])) return block::FromLinks(m_buckets[i].next);
        return nullptr;
    }
    BlockHeader* FindHeader(K key) {
        if (!m_buckets) return nullptr;
        BlockLinks& bucket = m_buckets[Hash(key) % m_bucketCount];
        const std::uintptr_t stored = ToStored(key);
        for (BlockLinks* l = bucket.next; l != &bucket; l = l->next) {
            BlockHeader* header = block::FromLinks(l);
            // A dying entry (count already 0) no longer counts as present.
            if (header->key == stored && header->refCount.load(std::memory_order_acquire) > 0)
                return header;
        }
        return nullptr;
    }
    void Detach(BlockHeader* header) {
        block::Unlink(header->links);
        header->container.store(nullptr, std::memory_order_release);
        --m_count;
    }

    std::unique_ptr<BlockLinks[]> m_buckets;
    std::uint32_t m_count = 0;
    const std::uint32_t m_bucketCount;
    CAllocator m_allocator;
};

}  // namespace linkhost
