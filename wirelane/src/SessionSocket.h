// One socket of a session, with the number the library shows for it. Numbers are handed out
// once per process and never reused, so a number a client kept after its connection ended can
// never name a newer connection (descriptor numbers are reused at once).
#pragma once

#include <atomic>
#include <memory>

#include "kova/io/socket.h"

namespace wirelane {

struct SessionSocket {
    explicit SessionSocket(kova::io::IoHandle socket) : handle(std::move(socket)), number(next()) {}

    kova::io::IoHandle handle;  // closed by the session; its I/O functions are thread-safe
    const unsigned long number;

  private:
    static unsigned long next() {
        // Multiples of four from 0x100, as socket handles look elsewhere.
        static std::atomic<unsigned long> counter{0x100};
        return counter.fetch_add(4, std::memory_order_relaxed);
    }
};

using SocketRef = std::shared_ptr<SessionSocket>;

}  // namespace wirelane
