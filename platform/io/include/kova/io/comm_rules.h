// The rules a serial read and write follow under COMMTIMEOUTS, as pure functions over a clock
// value, so that the rules can be read (and tested) apart from the descriptors that obey them.
// Not for applying time-outs to a line (kova/io/serial.h does that).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "kova/io/serial.h"

namespace kova::io {

using Clock = std::chrono::steady_clock;

enum class ReadMode {
    WaitForCount,          // until the count is read or a time-out (total or interval) ends it
    ReturnAtOnce,          // interval MAXDWORD, total 0: whatever is there, even nothing
    FirstBytesOrConstant,  // interval and multiplier MAXDWORD, 0 < constant < MAXDWORD:
                           // bytes waiting at once, else the first byte(s) to arrive, else
                           // nothing after the constant
};

struct ReadPlan {
    ReadMode mode = ReadMode::WaitForCount;
    std::optional<std::uint32_t> totalMs;     // from the start of the read
    std::optional<std::uint32_t> intervalMs;  // longest pause between bytes after the first
};

// The plan of a read of `length` bytes:
//   all three zero                          -> wait for the full count, no time-out;
//   interval MAXDWORD, multiplier and constant 0 -> return at once;
//   interval and multiplier MAXDWORD, constant c (0 < c < MAXDWORD) -> first bytes or c;
//   otherwise total = multiplier * length + constant when either is non-zero (saturating),
//   interval = ReadIntervalTimeout when non-zero and not MAXDWORD.
ReadPlan planRead(const CommTimeouts& timeouts, std::uint32_t length);

// Total write time-out: multiplier * length + constant, none when both are zero.
std::optional<std::uint32_t> planWrite(const CommTimeouts& timeouts, std::uint32_t length);

// Progress of one read under its plan. The read ends (successfully, with what it has) when
// onBytes or onDrained says so, or when the deadline passes.
class ReadProgress {
  public:
    ReadProgress(const ReadPlan& plan, std::uint32_t length, Clock::time_point start);

    // `count` more bytes were read at `now`; true when the read is complete.
    bool onBytes(std::uint32_t count, Clock::time_point now);
    // The line has no more bytes for now; true when the read ends here without waiting.
    bool onDrained() const;
    // When the read ends unless more bytes arrive; nullopt for never.
    std::optional<Clock::time_point> deadline() const;
    bool expired(Clock::time_point now) const;

    std::uint32_t received() const { return received_; }

  private:
    ReadPlan plan_;
    std::uint32_t length_;
    std::uint32_t received_ = 0;
    std::optional<Clock::time_point> totalDeadline_;
    std::optional<Clock::time_point> intervalDeadline_;
};

}  // namespace kova::io
