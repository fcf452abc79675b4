// The threads this layer started, kept so that each one is joined: by join(), when a later
// start() finds it finished, or at process exit. Not for thread objects' state (ThreadObject.h).
//
// Shared between threads; entries are guarded by its own lock, never held while joining.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kova::sync::detail {

class ThreadObject;

class ThreadRoster {
  public:
    // Keeps `thread` (running `object`'s function) until it is joined; joins finished ones.
    void add(std::shared_ptr<ThreadObject> object, std::thread thread);
    // Joins the thread of `object` if it is still kept here.
    void join(const ThreadObject& object);
    // Joins every kept thread, including ones started meanwhile.
    void joinAll();

  private:
    struct Entry {
        std::shared_ptr<ThreadObject> object;
        std::thread thread;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;  // guarded by lock_
};

}  // namespace kova::sync::detail
