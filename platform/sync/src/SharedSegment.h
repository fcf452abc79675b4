// The shared-memory segment behind one named object: its file under /dev/shm, the robust
// process-shared locks in it, and its wake-up word. Not for object rules (see the *Object files).
//
// Access: the file's mode is 0660 with the system root's group, whatever the creator's umask.
//
// Life cycle: a segment is published fully initialised (built under a temporary name, then
// hard-linked to its name), every process that maps it holds a shared flock on it, and the last
// process to let go (the one that can take the flock exclusively) removes the name. A name whose
// every holder died (no flock held) is stale and is replaced on the next open.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Cores.h"
#include "kova/error.h"

namespace kova::sync::detail {

struct SharedHeader {
    std::uint32_t magic;
    Kind kind;
    std::atomic<std::uint32_t> generation;  // bumped on every change; threads sleep on it
    std::uint32_t sleepers;                 // threads sleeping on `generation`; guarded by lock
    pthread_mutex_t lock;                   // robust, process-shared: guards the fields here
    pthread_mutex_t ownerLock;              // mutexes only: held by the owning thread
    ObjectCore core;                        // guarded by lock
};

class SharedSegment {
  public:
    struct Opened {
        std::unique_ptr<SharedSegment> segment;
        bool created = false;
        ErrorCode error = err::kSuccess;
    };

    // Where an object name lives: a file under /dev/shm named from a stable hash of the system
    // root and the name. Kind-agnostic, so a name of one kind collides with the same name of
    // another kind, and tests in different roots never meet.
    struct Id {
        std::string path;
        std::uint64_t key;
    };
    static Id idFor(std::string_view name);

    // Opens the named segment, creating it (with `init` applied to its core) when `create` is
    // set and it does not exist. Fails with 2 (missing, not creating) or 6 (another kind).
    static Opened open(const Id& id, Kind kind, bool create,
                       const std::function<void(ObjectCore&)>& init);

    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    SharedHeader& header() noexcept { return *header_; }
    // Orders segment locks the same way in every process, so waits for all never deadlock.
    std::uint64_t key() const noexcept { return key_; }

    void lock() noexcept;
    void unlock() noexcept;

    // With the segment locked: announces a change to threads of every process sleeping on it.
    void publish() noexcept;
    // With the segment locked: counts the caller among the sleepers and returns the word's
    // value to sleep on; cancelSleep() undoes the count.
    std::uint32_t prepareSleep() noexcept;
    void cancelSleep() noexcept;

    // The owning thread's robust lock of a named mutex. ownerAlive() (segment locked) tells
    // whether the thread recorded as owner still holds it; a dead owner's hold is cleared.
    void takeOwnerLock() noexcept;
    void dropOwnerLock() noexcept;
    bool ownerAlive() noexcept;

  private:
    SharedSegment(int fd, std::string path, SharedHeader* header, std::uint64_t key);
    static Opened create(const Id& id, Kind kind, const std::function<void(ObjectCore&)>& init);
    static Opened attach(int fd, const Id& id, Kind kind);

    int fd_;
    std::string path_;
    SharedHeader* header_;
    std::uint64_t key_;
};

}  // namespace kova::sync::detail
