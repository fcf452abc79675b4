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
    transport().clearStop();
    {
        std::lock_guard busy(busyMutex_);
        busy_ = true;
    }
    const int result = body(protocol());
    {
        std::lock_guard busy(busyMutex_);
        busy_ = false;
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
    // A wait that was just about to begin when the stop came would not see it; asking again
    // while the exchange is still busy catches it.
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    std::unique_lock busy(busyMutex_);
    do {
        busy.unlock();
        transport().requestStop();
        busy.lock();
    } while (!idle_.wait_for(busy, kStopRetry, [this] { return !busy_; }) &&
             std::chrono::steady_clock::now() < deadline);
}

std::unique_lock<std::mutex> OLinkPort::quiesce() {
    transport().requestStop();
    return std::unique_lock(exchangeMutex_);
}

}  // namespace kova::vr31
