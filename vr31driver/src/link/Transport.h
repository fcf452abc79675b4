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
    // As write(), called right after reading the module's answer to the last write, with nothing
    // done on the link in between. A serial line whose last read took everything that waited
    // then has nothing left to purge but what that read took along (and the answer shows that
    // all that was sent before has arrived), so it spares the line a purge.
    virtual bool writeAfterAnswer(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
        return write(bytes, timeoutMs);
    }
    // Reads exactly bytes.size() bytes within timeoutMs (serial reads). `readAlong` says how
    // many bytes after these a line may take in the same read: the caller passes the bytes
    // certainly belonging to the frame being read, or kAnyWaiting for an answer behind which
    // the module sends nothing of its own accord (an acknowledgement). Bytes taken along are kept,
    // in order, for this link's next reads until a write purges them; bytes beyond them stay on the
    // line for whoever reads next (another program, too).
    virtual bool readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs,
                           std::size_t readAlong = 0) = 0;
    static constexpr std::size_t kAnyWaiting = 1 << 16;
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
