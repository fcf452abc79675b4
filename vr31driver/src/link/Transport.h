// The byte link under the module protocol: what the exchanges need of a serial line or a pair of
// USB bulk pipes, and nothing more. The protocol code is written against this interface only,
// so it runs unchanged on a serial port, on libusb, or on a scripted transport in the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace kova::vr31 {

// Thread use: one thread runs the I/O functions at a time (the port's exchange mutex sees to
// that); any thread may call requestStop(). The stop flag is atomic; stopMutex_ only pairs with
// the condition variable that pause() sleeps on.
class Transport {
  public:
    virtual ~Transport() = default;

    // Sends every byte within timeoutMs. A serial line first clears its error state and purges
    // both directions, so input left over from an earlier exchange never reads as an answer.
    virtual bool write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) = 0;
    // Reads exactly bytes.size() bytes within timeoutMs (serial reads). `sameFrameAfter` says
    // how many bytes after these certainly belong to the frame being read: a line may take them
    // along in the same read. Bytes beyond them are left on the line for whoever reads next.
    virtual bool readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs,
                           std::size_t sameFrameAfter = 0) = 0;
    // Reads one transfer of at most bytes.size() bytes (USB reads); the count, or nullopt on a
    // failure or time-out.
    virtual std::optional<std::size_t> readTransfer(std::span<std::uint8_t> bytes,
                                                    std::uint32_t timeoutMs) = 0;
    // Sleeps between attempts; ends early when a stop is requested.
    virtual void pause(std::uint32_t ms);
    // The clock that deadlines spanning several reads are measured on.
    virtual std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now();
    }

    // Releases the wait in progress and makes every later wait fail at once until clearStop().
    void requestStop();
    void clearStop() noexcept { stop_.store(false, std::memory_order_release); }
    bool stopRequested() const noexcept { return stop_.load(std::memory_order_acquire); }

  protected:
    // Wakes an I/O wait of the transport so that it sees the stop flag.
    virtual void wakeWaiter() {}

  private:
    std::atomic<bool> stop_{false};
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
};

}  // namespace kova::vr31
