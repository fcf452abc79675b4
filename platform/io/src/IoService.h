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

    // The service's look count: it goes up by one at most once per kStarterGrace while the
    // service looks at operations left to starters. An operation left at look L is overdue from
    // look L + 2, so at least one whole grace after it was left. Counting instead of reading a
    // clock keeps a time read (a system call on some virtual machines) out of every start.
    std::uint64_t look() const { return look_.load(std::memory_order_relaxed); }

  private:
    void run();
    void wake();
    int nextTimeoutMs();
    void fireTimers();
    void takeOverdueFromStarters();
    // Counts a look when a grace has passed since the last one; the service thread only.
    void countLook();

    int epoll_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> nextId_{1};
    std::mutex mu_;
    std::unordered_map<std::uint64_t, std::weak_ptr<IoObject>> watched_;  // guarded by mu_
    std::multimap<Clock::time_point, std::weak_ptr<IoObject>> timers_;    // guarded by mu_
    std::vector<std::weak_ptr<IoObject>> leftToStarters_;                 // guarded by mu_
    bool looking_ = false;            // guarded by mu_: the service wakes within a millisecond
    std::uint64_t lastLeftLook_ = 0;  // guarded by mu_: the look when an operation was last left
    std::atomic<std::uint64_t> look_{0};  // written by the service thread only
    Clock::time_point lookStarted_{};     // the service thread's own: when look_ last went up
    std::thread thread_;
};

}  // namespace kova::io::detail
