// The process's one I/O service thread: an epoll loop over every registered descriptor plus the
// timers of serial time-outs. It moves operations on when their descriptor is ready and ends them
// when their time is up. Internal to the I/O layer.
//
// Thread use: all members are guarded by mu_ except the descriptors, which are fixed after
// construction. Never takes an IoObject's lock while holding mu_ (objects call in with theirs).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "IoObject.h"

namespace kova::io::detail {

class IoService {
  public:
    // The process's service, started on first use and joined at exit.
    static IoService& instance();
    // The service while it runs; null before first use and once the process is exiting.
    static IoService* running();

    IoService();
    ~IoService();
    IoService(const IoService&) = delete;
    IoService& operator=(const IoService&) = delete;

    // Watches the object's descriptor (ttys and sockets; files need no watching).
    // Returns false with errno when epoll refuses the descriptor.
    bool watch(const std::shared_ptr<IoObject>& object);
    // Changes what the descriptor is watched for (epoll events, edge-triggered), from what
    // object.epollInterest says now. A change that adds readiness the descriptor already has
    // reports it at once. 0 takes the descriptor out of the epoll set (the object stays known);
    // a later interest puts it back.
    void modify(IoObject& object, std::uint32_t interest);
    // Stops watching; call before the descriptor is closed.

    void unwatch(IoObject& object);
    // Calls object->onTimer at `deadline` (or soon after).
    void schedule(const std::shared_ptr<IoObject>& object, Clock::time_point deadline);

    // Remembers an object with an operation left to its starter (Operation::leftToStarter): the
    // service takes the operation over once IoObject::kStarterGrace has passed. While any is
    // left, and for a while after, the service looks every millisecond (so that a burst of them
    // costs no wake-up each).
    void leaveToStarter(const std::shared_ptr<IoObject>& object);

    std::uint64_t nextId() { return nextId_.fetch_add(1, std::memory_order_relaxed); }

  private:
    void run();
    void wake();
    int nextTimeoutMs();
    void fireTimers();
    void takeOverdueFromStarters();

    int epoll_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> nextId_{1};
    std::mutex mu_;
    std::unordered_map<std::uint64_t, std::weak_ptr<IoObject>> watched_;  // guarded by mu_
    std::multimap<Clock::time_point, std::weak_ptr<IoObject>> timers_;    // guarded by mu_
    std::vector<std::weak_ptr<IoObject>> leftToStarters_;                 // guarded by mu_
    bool looking_ = false;          // guarded by mu_: the service wakes within a millisecond
    Clock::time_point lastLeft_{};  // guarded by mu_: when an operation was last left
    std::thread thread_;
};

}  // namespace kova::io::detail
