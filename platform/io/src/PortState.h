// The queue behind a completion port. Internal to the I/O layer.
//
// Thread use: every member is guarded by mu but `wakes`; get() sleeps on `wakes`.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "kova/error.h"
#include "kova/io/overlapped.h"

namespace kova::io::detail {

class PortState {
  public:
    struct Packet {
        std::uint32_t bytes = 0;
        std::uintptr_t key = 0;
        Overlapped* overlapped = nullptr;
        ErrorCode status = 0;
    };

    // Queues a packet; false when the port is closed (the packet is dropped).
    bool enqueue(const Packet& packet);
    // Waits up to timeoutMs (kInfinite: no limit) for a packet.
    // Returns 0, 258 (time-out) or 735 (closed).
    ErrorCode dequeue(Packet* packet, std::uint32_t timeoutMs);
    void close();
    bool closed();

  private:
    // Wakes `count` sleepers (when there are any) after mu was released.
    void wake(int count);

    std::mutex mu;
    // A futex word rather than a condition variable: a waiter woken from one takes the mutex
    // back marked contended, so that every completion handed to a sleeping worker would cost
    // one more system call when the worker unlocks.
    std::atomic<std::uint32_t> wakes{0};
    std::deque<Packet> packets;  // guarded by mu
    int sleepers = 0;            // guarded by mu
    bool closed_ = false;        // guarded by mu
};

}  // namespace kova::io::detail
