// HandoffQueue: an intrusive FIFO that many threads append to without a lock while one thread at
// a time takes from the front (the caller serialises takers, for instance with a critical
// section). Appending is one atomic exchange, so producers never wait for each other or for the
// taker. Not a container of owned elements: whoever takes an element owns it.
#pragma once

#include <atomic>

namespace linkhost {

// The link an element carries to be queued; an element is in at most one queue at a time.
struct HandoffLink {
    std::atomic<HandoffLink*> handoffNext{nullptr};
};

class HandoffQueue {
  public:
    HandoffQueue() = default;
    HandoffQueue(const HandoffQueue&) = delete;
    HandoffQueue& operator=(const HandoffQueue&) = delete;

    // Any thread. The element is visible to the taker once the call returns.
    void Push(HandoffLink* link) {
        link->handoffNext.store(nullptr, std::memory_order_relaxed);
        HandoffLink* previous = m_back.exchange(link, std::memory_order_acq_rel);
        previous->handoffNext.store(link, std::memory_order_release);
    }

    // One taker at a time. The oldest element, or null when the queue is empty or its oldest
    // element is still being appended (its producer is between the two steps of Push).
    HandoffLink* Pop() {
        HandoffLink* front = m_front;
        HandoffLink* next = front->handoffNext.load(std::memory_order_acquire);
        if (front == &m_stub) {
            if (next == nullptr) return nullptr;
            m_front = front = next;
            next = next->handoffNext.load(std::memory_order_acquire);
        }
        if (next != nullptr) {
            m_front = next;
            return front;
        }
        // The front is the last element: it is only handed out once something follows it, so
        // that no producer still writes into it. The stub goes behind it for that.
        if (front != m_back.load(std::memory_order_acquire)) return nullptr;
        Push(&m_stub);
        next = front->handoffNext.load(std::memory_order_acquire);
        if (next == nullptr) return nullptr;
        m_front = next;
        return front;
    }

  private:
    // Producers and the taker work on separate cache lines.
    HandoffLink m_stub;
    alignas(64) std::atomic<HandoffLink*> m_back{&m_stub};  // where producers append
    alignas(64) HandoffLink* m_front = &m_stub;             // the taker's end
};

}  // namespace linkhost
