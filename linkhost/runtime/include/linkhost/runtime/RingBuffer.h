// RingBuffer: the growable byte ring in which I/O objects, serial devices and comboard channels
// keep received bytes until someone reads them, with an auto-reset event that is set while bytes
// are waiting. One writer thread and any number of readers; every field is guarded by m_lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

class RingBuffer {
  public:
    static constexpr std::uint32_t kDefaultCapacity = 4096;
    // The most a growable ring keeps (1 MiB): nobody may be reading what a line sends unasked,
    // so beyond this the oldest bytes give way to the newest.
    static constexpr std::uint32_t kMaxGrowableCapacity = 1u << 20;

    // Capacity 0 allocates on the first write.
    explicit RingBuffer(std::uint32_t capacity = 0, bool growable = true);
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Growable: the capacity becomes the smallest of min(capacity, 4096) doubled that holds the
    // bytes (so it shrinks back as well as grows), at most kMaxGrowableCapacity: past that the
    // oldest bytes (held ones first, then the head of these) are dropped and counted in
    // *dropped. Otherwise only what fits is written. Returns the bytes of `data` written; the
    // event is set while bytes are waiting.
    std::uint32_t Write(const void* data, std::uint32_t length, std::uint32_t* dropped = nullptr);
    // Takes up to `length` bytes; when none are there waits up to the time-out for some. An APC
    // ends the wait with 0 when *cancel is non-zero, otherwise the wait starts again.
    std::uint32_t Read(void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                       const std::atomic<std::int32_t>* cancel = nullptr);
    void Clear();
    // Empties the buffer and gives it `capacity` bytes of storage.
    void Reset(std::uint32_t capacity);

    std::uint32_t Capacity();
    std::uint32_t Count();
    const kova::sync::Event& DataEvent() const { return m_dataAvailable.Handle(); }

  private:
    std::uint32_t TakeLocked(unsigned char* out, std::uint32_t length);
    void Reallocate(std::uint32_t capacity);

    CCriticalSection m_lock;
    std::unique_ptr<unsigned char[]> m_data;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_readPos = 0;
    std::uint32_t m_writePos = 0;
    std::uint32_t m_count = 0;
    CEvent m_dataAvailable;  // auto reset
    const bool m_growable;
};

}  // namespace linkhost
