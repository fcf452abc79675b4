// Keeping and joining the threads this layer started.
#include "ThreadRoster.h"

#include "ThreadObject.h"

namespace kova::sync::detail {

void ThreadRoster::add(std::shared_ptr<ThreadObject> object, std::thread thread) {
    // Finished threads are collected under lock_ but joined after it is released, so no join
    // happens while the roster is locked.
    std::vector<std::thread> done;
    {
        std::lock_guard lock(lock_);
        std::erase_if(entries_, [&](Entry& entry) {
            // finished is set as runThread's last step, so joining such a thread returns almost at
            // once.
            if (!entry.object->finished.load(std::memory_order_acquire)) return false;
            done.push_back(std::move(entry.thread));
            return true;
        });
        entries_.push_back(Entry{std::move(object), std::move(thread)});
    }
    for (auto& t : done) t.join();  // finished: returns at once
}

void ThreadRoster::join(const ThreadObject& object) {
    std::thread thread;
    {
        std::lock_guard lock(lock_);
        // The entry is taken out under the lock; if another join already took it, `thread` stays
        // empty and nothing is joined.
        std::erase_if(entries_, [&](Entry& entry) {
            if (entry.object.get() != &object) return false;
            thread = std::move(entry.thread);
            return true;
        });
    }
    if (thread.joinable()) thread.join();
}

void ThreadRoster::joinAll() {
    for (;;) {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(lock_);
            // The swap lets threads being joined start new ones; the loop repeats until a swap
            // finds nothing kept.
            entries.swap(entries_);
        }
        if (entries.empty()) return;
        for (auto& entry : entries) entry.thread.join();
    }
}

}  // namespace kova::sync::detail
