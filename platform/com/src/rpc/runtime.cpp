// Runtime threads and the registry of live connections.
#include "rpc/runtime.h"

#include "rpc/connection.h"
#include "rpc/standard_marshal.h"

namespace kova::com::rpc {

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime() {
    registerStandardInterfaces();
    reaper_ = std::thread([this] { reap(); });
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
            body();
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

void Runtime::shutdown(std::chrono::milliseconds limit) {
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
}

}  // namespace kova::com::rpc
