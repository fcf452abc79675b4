// The COMMTIMEOUTS read and write rules as pure functions of a clock value.
// The descriptors that obey them live in IoObject; nothing here touches a line.
#include "kova/io/comm_rules.h"

#include <algorithm>

namespace kova::io {

namespace {

// Computes multiplier × length + constant in 64 bits, which two 32-bit factors plus a 32-bit
// constant cannot overflow, then caps it at kMaxDword; for example 10, 100 and 50 give 1050.
std::uint32_t saturatingTotal(std::uint32_t multiplier, std::uint32_t length,
                              std::uint32_t constant) {
    const std::uint64_t total = std::uint64_t{multiplier} * length + constant;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxDword));
}

}  // namespace

ReadPlan planRead(const CommTimeouts& t, std::uint32_t length) {
    ReadPlan plan;
    const bool intervalInfinite = t.readIntervalTimeout == kMaxDword;
    // An interval of kMaxDword with both totals zero returns whatever is waiting without waiting
    // for more.
    if (intervalInfinite && t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0) {
        plan.mode = ReadMode::ReturnAtOnce;
        return plan;
    }
    // An interval and multiplier of kMaxDword with a constant strictly between 0 and kMaxDword end
    // the read at the first bytes or after the constant.
    if (intervalInfinite && t.readTotalTimeoutMultiplier == kMaxDword &&
        t.readTotalTimeoutConstant > 0 && t.readTotalTimeoutConstant < kMaxDword) {
        plan.mode = ReadMode::FirstBytesOrConstant;
        plan.totalMs = t.readTotalTimeoutConstant;
        return plan;
    }
    // Any other mode has a total limit when either total value is nonzero; multiplier 2, length
    // 100 and constant 50 give 250 ms.
    if (t.readTotalTimeoutMultiplier != 0 || t.readTotalTimeoutConstant != 0)
        plan.totalMs =
            saturatingTotal(t.readTotalTimeoutMultiplier, length, t.readTotalTimeoutConstant);
    // An interval of 0 or kMaxDword sets no interval limit.
    if (t.readIntervalTimeout != 0 && !intervalInfinite) plan.intervalMs = t.readIntervalTimeout;
    return plan;
}

std::optional<std::uint32_t> planWrite(const CommTimeouts& t, std::uint32_t length) {
    // Both write values zero mean the write never times out.
    if (t.writeTotalTimeoutMultiplier == 0 && t.writeTotalTimeoutConstant == 0) return std::nullopt;
    return saturatingTotal(t.writeTotalTimeoutMultiplier, length, t.writeTotalTimeoutConstant);
}

ReadProgress::ReadProgress(const ReadPlan& plan, std::uint32_t length, Clock::time_point start)
    : plan_(plan), length_(length) {
    if (plan_.totalMs) totalDeadline_ = start + std::chrono::milliseconds(*plan_.totalMs);
}

// Returns true when the read is finished. Only an arrival restarts the interval deadline, so
// before the first byte only the total limit applies.
bool ReadProgress::onBytes(std::uint32_t count, Clock::time_point now) {
    received_ += count;
    if (received_ >= length_) return true;
    if (count > 0 && plan_.mode == ReadMode::FirstBytesOrConstant) return true;
    if (count > 0 && plan_.intervalMs)
        intervalDeadline_ = now + std::chrono::milliseconds(*plan_.intervalMs);
    return false;
}

bool ReadProgress::onDrained() const {
    if (plan_.mode == ReadMode::ReturnAtOnce) return true;
    // Bytes that were waiting when the read started end this mode at once.
    return plan_.mode == ReadMode::FirstBytesOrConstant && received_ > 0;
}

// The earlier of the two deadlines, or none when neither is set.
std::optional<Clock::time_point> ReadProgress::deadline() const {
    if (totalDeadline_ && intervalDeadline_) return std::min(*totalDeadline_, *intervalDeadline_);
    if (totalDeadline_) return totalDeadline_;
    return intervalDeadline_;
}

bool ReadProgress::expired(Clock::time_point now) const {
    const auto d = deadline();
    return d && now >= *d;
}

}  // namespace kova::io
