// Runtime threads and the registry of live connections.
#include "rpc/runtime.h"

#include <cstdio>
#include <exception>

#include "class_table.h"
#include "kova/fault/alt_stack.h"
#include "rpc/connection.h"
#include "rpc/server_host.h"
#include "rpc/standard_marshal.h"

namespace kova::com::rpc {

namespace {

// An exception that leaves a runtime thread ends that thread only, with a line on standard
// error; the process and its other connections go on.
void runReporting(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "component runtime thread ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "component runtime thread ended by an exception\n");
    }
}

}  // namespace

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime() {
    // What the runtime's threads use is constructed first, so that it is destroyed only after
    // the runtime has joined them (statics end in the reverse order of their construction).
    findInterfaceInfo(GUID_NULL);
    module().lockCount();
    detail::ClassTable::instance();
    ServerHost::instance();
    registerStandardInterfaces();
    reaper_ = std::thread([this] {
        kova::fault::ensureAltStack();
        reap();
    });
}

Runtime::~Runtime() {
    // The last chance at process exit: close what is still open, give the threads a moment,
    // and leave behind (detached) only threads stuck in a call that never returns.
    shutdown(std::chrono::seconds(5));
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, t] : running_) t.detach();
        running_.clear();
    }
    changed_.notify_all();
    reaper_.join();
}

bool Runtime::spawn(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    try {
        std::thread t([this, body = std::move(body)] {
            kova::fault::ensureAltStack();
            runReporting(body);
            std::lock_guard l(mutex_);
            finished_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        });
        const auto id = t.get_id();
        running_.emplace(id, std::move(t));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Runtime::reap() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !finished_.empty(); });
        while (!finished_.empty()) {
            const auto id = finished_.back();
            finished_.pop_back();
            auto it = running_.find(id);
            if (it == running_.end()) continue;
            std::thread t = std::move(it->second);
            running_.erase(it);
            lock.unlock();
            t.join();  // it has finished its body; this only collects it
            lock.lock();
            changed_.notify_all();
        }
        if (stopping_ && running_.empty()) return;
    }
}

void Runtime::track(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    connections_.push_back(connection);
}

std::shared_ptr<Connection> Runtime::cachedClient(const std::string& endpoint) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(mutex_);
        auto it = clientCache_.find(endpoint);
        if (it == clientCache_.end()) return nullptr;
        c = it->second.lock();
    }
    // Asked outside our lock: a connection takes this lock while holding its own.
    if (c && !c->isClosed()) return c;
    return nullptr;
}

void Runtime::cacheClient(const std::string& endpoint,
                          const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(clientCache_, [](const auto& entry) { return entry.second.expired(); });
    clientCache_[endpoint] = connection;
}

std::int64_t Runtime::nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Runtime::inlineStarted() {
    if (inlineRunning_.fetch_add(1) != 0 || !watchdogResting_.load()) return;
    std::lock_guard lock(watchMutex_);
    if (!watchdogStarted_) {
        watchdogStarted_ = true;
        if (!spawn([this] { watch(); })) watchdogStarted_ = false;
    }
    watchCv_.notify_one();
}

void Runtime::inlineEnded() {
    inlineRunning_.fetch_sub(1);
}

void Runtime::watch() {
    using namespace std::chrono;
    constexpr auto kTick = milliseconds(1);
    constexpr std::int64_t kStalledNs = 2'000'000;
    constexpr int kRestAfterIdleTicks = 200;
    std::unique_lock lock(watchMutex_);
    watchdogResting_.store(false);
    int idleTicks = 0;
    while (!watchdogStop_) {
        if (inlineRunning_.load() == 0 && ++idleTicks > kRestAfterIdleTicks) {
            watchdogResting_.store(true);
            watchCv_.wait(lock, [&] { return watchdogStop_ || inlineRunning_.load() > 0; });
            watchdogResting_.store(false);
            idleTicks = 0;
            continue;
        }
        if (inlineRunning_.load() > 0) idleTicks = 0;
        watchCv_.wait_for(lock, kTick, [&] { return watchdogStop_; });
        if (inlineRunning_.load() == 0) continue;
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard l(mutex_);
            for (auto& w : connections_)
                if (auto c = w.lock()) open.push_back(std::move(c));
        }
        lock.unlock();
        const std::int64_t now = nowNs();
        for (auto& c : open) c->promoteStalledReader(now, kStalledNs);
        open.clear();
        lock.lock();
    }
}

void Runtime::shutdown(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(watchMutex_);
        watchdogStop_ = true;
    }
    watchCv_.notify_all();
    // Endpoints first: their acceptor thread ends once none is left.
    ServerHost::instance().closeAll();
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : connections_)
            if (auto c = w.lock()) open.push_back(std::move(c));
        connections_.clear();
        clientCache_.clear();
    }
    for (auto& c : open) c->close();
    open.clear();
    std::unique_lock lock(mutex_);
    const auto self = std::this_thread::get_id();
    changed_.wait_for(lock, limit, [&] {
        // The calling thread may itself be a runtime thread; it cannot wait for itself.
        return running_.empty() || (running_.size() == 1 && running_.count(self));
    });
    lock.unlock();
    // The watchdog has ended with the rest; a later inline request starts it again.
    std::lock_guard watchLock(watchMutex_);
    watchdogStop_ = false;
    watchdogStarted_ = false;
    watchdogResting_.store(true);
}

}  // namespace kova::com::rpc
