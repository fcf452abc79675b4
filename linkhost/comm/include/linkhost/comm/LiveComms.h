// The live-object set: every Comm object of the process enters it when made and leaves it when
// destroyed. The server waits on it ("no objects") before it ends. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace linkhost {

class LiveComms {
  public:
    static LiveComms& Instance();

    void Enter(const void* object);
    void Leave(const void* object);
    std::size_t Count() const;
    // Waits until the set is empty (the no-objects event); false when `limit` passed first.
    bool WaitEmpty(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_empty;
    std::unordered_set<const void*> m_objects;  // guarded by m_mutex
};

}  // namespace linkhost
