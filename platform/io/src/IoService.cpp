// The epoll loop of the I/O service thread and its timers.
// Operations themselves are moved on by IoObject; this file only says when.
#include "IoService.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "kova/fault/alt_stack.h"

namespace kova::io::detail {

namespace {
constexpr std::uint64_t kWakeId = 0;
constexpr int kBatch = 64;
constexpr auto kLookEvery = std::chrono::milliseconds(1);
constexpr std::uint64_t kKeepLookingLooks = 100;  // about 100 ms after an operation was left
std::atomic<IoService*> gRunning{nullptr};
}  // namespace

IoService* IoService::running() {
    return gRunning.load(std::memory_order_acquire);
}

IoService& IoService::instance() {
    // The sync layer's process state must outlive this service (its destructor joins the thread
    // that queues APCs and sets events), so touch it before this object is constructed.
    static const sync::ThreadId touchSync = sync::currentThreadId();
    (void)touchSync;
    static IoService service;
    return service;
}

IoService::IoService() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
    thread_ = std::thread([this] {
        kova::fault::ensureAltStack();
        run();
    });
    gRunning.store(this, std::memory_order_release);
}

IoService::~IoService() {
    gRunning.store(nullptr, std::memory_order_release);
    stopping_.store(true, std::memory_order_release);
    wake();
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
    ::close(epoll_);
}

bool IoService::watch(const std::shared_ptr<IoObject>& object) {
    {
        std::lock_guard lock(mu_);
        watched_[object->id] = object;
    }
    epoll_event ev{};
    ev.events = IoObject::kBaseInterest;
    ev.data.u64 = object->id;
    object->epollInterest = ev.events;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, object->fd, &ev) != 0) {
        const int saved = errno;
        std::lock_guard lock(mu_);
        watched_.erase(object->id);
        errno = saved;
        return false;
    }
    return true;
}

void IoService::modify(IoObject& object, std::uint32_t interest) {
    if (interest == 0) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, object.fd, nullptr);
        return;
    }
    epoll_event ev{};
    ev.events = interest;
    ev.data.u64 = object.id;
    ::epoll_ctl(epoll_, object.epollInterest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, object.fd, &ev);
}

void IoService::unwatch(IoObject& object) {
    // Already out of the set when its interest was 0; the call then fails harmlessly.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, object.fd, nullptr);
    std::lock_guard lock(mu_);
    watched_.erase(object.id);
}

void IoService::schedule(const std::shared_ptr<IoObject>& object, Clock::time_point deadline) {
    bool earliest = false;
    {
        std::lock_guard lock(mu_);
        earliest = timers_.empty() || deadline < timers_.begin()->first;
        timers_.emplace(deadline, object);
    }
    if (earliest) wake();
}

void IoService::leaveToStarter(const std::shared_ptr<IoObject>& object) {
    bool asleep = false;
    {
        std::lock_guard lock(mu_);
        leftToStarters_.push_back(object);
        lastLeftLook_ = look();
        asleep = !std::exchange(looking_, true);
    }
    if (asleep) wake();
}

void IoService::takeOverdueFromStarters() {
    std::vector<std::weak_ptr<IoObject>> left;
    {
        std::lock_guard lock(mu_);
        left.swap(leftToStarters_);
    }
    if (left.empty()) return;
    const std::uint64_t now = look();
    std::vector<std::weak_ptr<IoObject>> still;
    for (auto& weak : left) {
        auto object = weak.lock();
        if (!object) continue;
        // An object busy now is in use by a thread that may well move its operation on itself;
        // waiting for its lock would only cost that thread a wake-up call when it unlocks.
        // The next look tries again.
        ObjectLock lock(*object, std::try_to_lock);  // releasing it gives the service its interest
        if (!lock.owns()) {
            still.push_back(object);
            continue;
        }
        object->listedForStarters = object->fd >= 0 && object->takeOverdueFromStarters(now);
        if (object->listedForStarters) still.push_back(object);
    }
    std::lock_guard lock(mu_);
    leftToStarters_.insert(leftToStarters_.end(), still.begin(), still.end());
}

void IoService::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void IoService::countLook() {
    const auto now = Clock::now();
    if (now - lookStarted_ < kLookEvery) return;
    lookStarted_ = now;
    look_.fetch_add(1, std::memory_order_relaxed);
}

int IoService::nextTimeoutMs() {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    looking_ = !leftToStarters_.empty() || look() - lastLeftLook_ < kKeepLookingLooks;
    if (looking_ && (timers_.empty() || timers_.begin()->first - now > kLookEvery))
        return static_cast<int>(kLookEvery.count());
    if (timers_.empty()) return -1;
    const auto left = timers_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Round up so that a timer is never reported before it is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

void IoService::fireTimers() {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<IoObject>> due;
    {
        std::lock_guard lock(mu_);
        while (!timers_.empty() && timers_.begin()->first <= now) {
            if (auto object = timers_.begin()->second.lock()) due.push_back(std::move(object));
            timers_.erase(timers_.begin());
        }
    }
    for (auto& object : due) object->onTimer(now);
}

void IoService::run() {
    epoll_event events[kBatch];

    while (!stopping_.load(std::memory_order_acquire)) {
        const int n = ::epoll_wait(epoll_, events, kBatch, nextTimeoutMs());
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kWakeId) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
                continue;
            }
            std::shared_ptr<IoObject> object;
            {
                std::lock_guard lock(mu_);
                if (auto it = watched_.find(id); it != watched_.end()) object = it->second.lock();
            }
            if (object) object->onReady(events[i].events);
        }
        fireTimers();
        countLook();
        takeOverdueFromStarters();
    }
}

}  // namespace kova::io::detail
