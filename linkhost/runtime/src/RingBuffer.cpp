// Growable receive ring with a data-available event.
#include "linkhost/runtime/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace linkhost {

// With a capacity of 0 there is no block until the first Write allocates kDefaultCapacity.
RingBuffer::RingBuffer(std::uint32_t capacity, bool growable)
    : m_dataAvailable(false, false), m_growable(growable) {
    if (capacity) Reallocate(capacity);
}

// Moves the bytes, in order, to the start of a new block of `capacity` bytes.
void RingBuffer::Reallocate(std::uint32_t capacity) {
    auto data = std::make_unique<unsigned char[]>(capacity);
    const std::uint32_t kept = std::min(m_count, capacity);
    TakeLocked(data.get(), kept);
    m_data = std::move(data);
    m_capacity = capacity;
    m_readPos = 0;
    m_count = kept;
    // A full block has kept equal to capacity, so the write position wraps to 0.
    m_writePos = kept % capacity;
}

std::uint32_t RingBuffer::TakeLocked(unsigned char* out, std::uint32_t length) {
    const std::uint32_t n = std::min(length, m_count);
    // Data that wraps is copied in two parts: with capacity 8, read position 6 and n of 5, 2 bytes
    // come from the end and 3 from the start.
    const std::uint32_t first = std::min(n, m_capacity - m_readPos);
    if (n) {
        std::memcpy(out, m_data.get() + m_readPos, first);
        std::memcpy(out + first, m_data.get(), n - first);
        m_readPos = (m_readPos + n) % m_capacity;
        m_count -= n;
    }
    return n;
}

std::uint32_t RingBuffer::Write(const void* data, std::uint32_t length, std::uint32_t* dropped) {
    if (dropped) *dropped = 0;
    if (data == nullptr || length == 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    CAutoLock lock(m_lock);
    if (!m_data) Reallocate(kDefaultCapacity);
    if (m_growable) {
        // The sum is taken in 64 bits so that count plus length cannot wrap.
        if (std::uint64_t{m_count} + length > kMaxGrowableCapacity) {
            // The oldest bytes go: first those held, then the head of this block.
            const std::uint32_t skipped =
                length > kMaxGrowableCapacity ? length - kMaxGrowableCapacity : 0;
            bytes += skipped;
            length -= skipped;
            // The ring never holds more than the most, so this is at most what it holds.
            const std::uint32_t old =
                m_count + length - std::min(m_count + length, kMaxGrowableCapacity);
            m_readPos = (m_readPos + old) % m_capacity;
            m_count -= old;
            if (dropped) *dropped = old + skipped;
        }
        // Doubling starts from the smaller of the capacity and the default, so a ring that grew
        // can also shrink back once fewer bytes are needed.
        std::uint64_t size = std::min(m_capacity, kDefaultCapacity);
        while (size < std::uint64_t{m_count} + length) size *= 2;
        if (size != m_capacity) Reallocate(static_cast<std::uint32_t>(size));
    }
    // A ring that cannot grow writes only what fits; the return value tells the caller, and
    // dropped stays 0.
    const std::uint32_t n = std::min(length, m_capacity - m_count);
    const std::uint32_t first = std::min(n, m_capacity - m_writePos);
    std::memcpy(m_data.get() + m_writePos, bytes, first);
    std::memcpy(m_data.get(), bytes + first, n - first);
    m_writePos = (m_writePos + n) % m_capacity;
    m_count += n;
    if (m_count) m_dataAvailable.SetEvent();
    return n;
}

std::uint32_t RingBuffer::Read(void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                               const std::atomic<std::int32_t>* cancel) {
    if (buffer == nullptr || length == 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    // Each take brings the event into line with the count, so the next Read waits only when the
    // ring is empty.
    const auto take = [&] {
        CAutoLock lock(m_lock);
        const std::uint32_t n = m_data ? TakeLocked(out, length) : 0;
        if (m_count)
            m_dataAvailable.SetEvent();
        else
            m_dataAvailable.ResetEvent();
        return n;
    };
    const std::uint32_t n = take();
    // A timeout of 0 makes Read return at once, even with nothing read.
    if (n || timeoutMs == 0) return n;
    for (;;) {
        const std::uint32_t result =
            kova::sync::waitForSingle(m_dataAvailable.Handle(), timeoutMs, true);
        // Even after the signal, take may return 0 when another reader emptied the ring first.
        if (result == kova::sync::kWaitObject0) return take();
        // A completion wake restarts the wait with the full timeout, unless cancel has been set.
        if (result != kova::sync::kWaitIoCompletion) return 0;
        if (cancel && cancel->load(std::memory_order_acquire) != 0) return 0;
    }
}

void RingBuffer::Clear() {
    CAutoLock lock(m_lock);
    // The block and its capacity are kept; only the contents go.
    m_readPos = m_writePos = m_count = 0;
    m_dataAvailable.ResetEvent();
}

void RingBuffer::Reset(std::uint32_t capacity) {
    CAutoLock lock(m_lock);
    m_readPos = m_writePos = m_count = 0;
    m_dataAvailable.ResetEvent();
    if (capacity) {
        Reallocate(capacity);
    } else {
        m_data.reset();
        m_capacity = 0;
    }
}

std::uint32_t RingBuffer::Capacity() {
    CAutoLock lock(m_lock);
    return m_capacity;
}

std::uint32_t RingBuffer::Count() {
    CAutoLock lock(m_lock);
    return m_count;
}

}  // namespace linkhost
