// A scripted transport for the protocol tests: a byte stream (serial) or a queue of transfers
// (USB) that a module model fills in answer to what is written, with a virtual clock that
// time-outs and pauses advance instead of real time. Optionally a read with nothing to read
// blocks for real until data arrive or a stop is requested, for the stop tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "link/Transport.h"

namespace kova::vr31::test {

using Bytes = std::vector<std::uint8_t>;

struct Op {
    enum Kind { Write, ReadExact, ReadTransfer, Pause } kind;
    std::size_t size;
    std::uint32_t timeoutMs;
    bool ok;
    bool operator==(const Op&) const = default;
};

inline void PrintTo(const Op& op, std::ostream* os) {
    static const char* const kNames[] = {"Write", "ReadExact", "ReadTransfer", "Pause"};
    *os << "{" << kNames[op.kind] << " " << op.size << " bytes, " << op.timeoutMs << " ms, "
        << (op.ok ? "ok" : "failed") << "}";
}

// Thread use: the protocol thread calls the I/O functions; a test thread may call feed*() and
// requestStop(). mutex_ guards the queues and the log.
class FakeTransport final : public Transport {
  public:
    // Called after every successful write with the bytes written; may feed answers.
    std::function<void(FakeTransport&, const Bytes&)> module;
    // Consulted before every write; true makes that write fail (it then takes its time-out).
    std::function<bool(const Bytes&)> refuseWrite;
    bool blockWhenEmpty = false;  // wait for real (until data or a stop) instead of timing out

    void feed(const Bytes& bytes);  // serial: bytes join the input stream
    // Serial: bytes join the input stream `delayMs` of virtual time from now, when a read that
    // waits for them gets that far (a write's purge does not drop bytes still on their way).
    void feedLater(std::uint32_t delayMs, const Bytes& bytes);
    void feedTransfer(const Bytes& bytes);  // USB: one more transfer

    std::vector<Op> ops() const;
    std::vector<Bytes> written() const;
    std::uint64_t virtualMs() const;
    // Whether a read is blocked waiting (blockWhenEmpty).
    bool waiting() const;

    bool write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
    bool readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs,
                   std::size_t readAlong = 0) override;
    std::optional<std::size_t> readTransfer(std::span<std::uint8_t> bytes,
                                            std::uint32_t timeoutMs) override;
    void pause(std::uint32_t ms) override;
    std::chrono::steady_clock::time_point now() const override;

  protected:
    void wakeWaiter() override;

  private:
    // Waits (blockWhenEmpty) until `ready` holds or a stop is requested; false for a time-out.
    bool await(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
               const std::function<bool()>& ready);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct Later {
        std::uint64_t atMs;
        Bytes bytes;
    };
    // Moves the bytes due by `untilMs` into the stream, advancing the clock to each arrival, until
    // `ready` holds; true when it does.
    bool arrive(std::uint64_t untilMs, const std::function<bool()>& ready);

    std::deque<std::uint8_t> stream_;
    std::deque<Later> later_;  // in order of arrival
    std::deque<Bytes> transfers_;
    std::vector<Op> ops_;
    std::vector<Bytes> written_;
    std::uint64_t virtualMs_ = 0;
    bool waiting_ = false;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace kova::vr31::test
