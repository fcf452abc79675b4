// The process-wide part of the marshalling runtime: the threads it starts (each joined by a
// reaper once it ends), the live connections, and the client connection cache. Internal.
// Lock order: a connection's lock before mutex_; nothing of a connection is called under mutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova::com::rpc {

class Connection;

class Runtime {
  public:
    static Runtime& instance();

    // Starts a thread for `body`; the runtime joins it once body returns. False when the
    // runtime is shutting down or the thread cannot be started.
    bool spawn(std::function<void()> body);

    void track(const std::shared_ptr<Connection>& connection);
    // The open client connection to `endpoint`, if one is cached.
    std::shared_ptr<Connection> cachedClient(const std::string& endpoint);
    void cacheClient(const std::string& endpoint, const std::shared_ptr<Connection>& connection);

    // Closes every endpoint and connection and waits (at most `limit`) until every runtime
    // thread has ended.
    void shutdown(std::chrono::milliseconds limit);

    // A worker runs a request without a reader beside it (see Connection). While any does, the
    // watchdog looks every millisecond for one that has run 2 ms and gives its connection a
    // reader; it rests when nothing has run inline for a while.
    void inlineStarted();
    void inlineEnded();
    static std::int64_t nowNs();

  private:
    Runtime();
    ~Runtime();
    void reap();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, std::thread> running_;                // guarded by mutex_
    std::vector<std::thread::id> finished_;                         // guarded by mutex_
    std::vector<std::weak_ptr<Connection>> connections_;            // guarded by mutex_
    std::map<std::string, std::weak_ptr<Connection>> clientCache_;  // guarded by mutex_
    bool stopping_ = false;                                         // guarded by mutex_
    std::thread reaper_;

    void watch();
    std::atomic<int> inlineRunning_{0};
    std::atomic<bool> watchdogResting_{true};  // not ticking (or not started)
    std::mutex watchMutex_;
    std::condition_variable watchCv_;
    bool watchdogStarted_ = false;  // guarded by watchMutex_
    bool watchdogStop_ = false;     // guarded by watchMutex_
};

}  // namespace kova::com::rpc
