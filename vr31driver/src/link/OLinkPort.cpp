// Serialised exchanges and the stop request of a link port.
#include "link/OLinkPort.h"

#include <chrono>

#include "link/Transport.h"

namespace kova::vr31 {

namespace {
constexpr auto kStopGrace = std::chrono::milliseconds(50);
constexpr auto kStopRetry = std::chrono::milliseconds(5);
}  // namespace

template <class Body>
int OLinkPort::run(Body&& body) {
    std::lock_guard lock(exchangeMutex_);
    if (!isOpen()) return kFail;
    {
        std::lock_guard busy(busyMutex_);
        transport().clearStop();
        running_ = ++numbered_;
    }
    const int result = body(protocol());
    {
        std::lock_guard busy(busyMutex_);
        running_ = 0;
    }
    idle_.notify_all();
    return result;
}

int OLinkPort::exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count) {
    count = 0;
    return run([&](Protocol& p) { return p.exchange(request, out, count); });
}

int OLinkPort::exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                            std::size_t& count) {
    count = 0;
    return run([&](Protocol& p) { return p.exchangeLong(request, buffer, count); });
}

int OLinkPort::waitXonXoff(std::uint32_t timeoutMs) {
    return run([&](Protocol& p) { return p.waitXonXoff(timeoutMs); });
}

int OLinkPort::exchangeDownload(const Request& request, std::span<std::uint8_t> out,
                                std::size_t& count) {
    count = 0;
    return run([&](Protocol& p) { return p.exchangeDownload(request, out, count); });
}

void OLinkPort::stopWait() {
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    std::unique_lock busy(busyMutex_);
    const std::uint64_t target = running_;
    if (target == 0) return;
    // A wait that was just about to begin when the stop came would not see it; asking again
    // catches it. Every request is made under busyMutex_ while the target still runs, so none
    // can reach the exchange that follows it (which clears the flag under the same mutex).
    do {
        transport().requestStop();
    } while (!idle_.wait_for(busy, kStopRetry, [&] { return running_ != target; }) &&
             std::chrono::steady_clock::now() < deadline);
}

std::unique_lock<std::mutex> OLinkPort::quiesce() {
    transport().requestStop();
    return std::unique_lock(exchangeMutex_);
}

}  // namespace kova::vr31
