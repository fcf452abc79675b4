// The serial port: communications calls and the first-byte-then-pauses stream read.
#include "linkhost/serial/SerialPort.h"

#include <algorithm>

namespace linkhost {

using kova::ErrorCode;
using kova::io::IoHandle;
namespace err = kova::err;

namespace {
constexpr char kSource[] = "serialport";
}

// Each wrapper goes through CallOnHandle with this file's source tag, the line and the call name,
// which are used in the error report when the call fails.
ErrorCode CSerialPort::WaitCommEvent(std::uint32_t* eventMask, kova::io::Overlapped* overlapped) {
    return CallOnHandle(kSource, __LINE__, "WaitCommEvent", [&](const IoHandle& h) {
        return kova::io::waitCommEvent(h, eventMask, overlapped);
    });
}

ErrorCode CSerialPort::SetCommMask(std::uint32_t mask) {
    return CallOnHandle(kSource, __LINE__, "SetCommMask",
                        [&](const IoHandle& h) { return kova::io::setCommMask(h, mask); });
}

ErrorCode CSerialPort::GetCommState(kova::io::Dcb* dcb) {
    return CallOnHandle(kSource, __LINE__, "GetCommState",
                        [&](const IoHandle& h) { return kova::io::getCommState(h, dcb); });
}

ErrorCode CSerialPort::SetCommState(const kova::io::Dcb& dcb) {
    return CallOnHandle(kSource, __LINE__, "SetCommState",
                        [&](const IoHandle& h) { return kova::io::setCommState(h, dcb); });
}

ErrorCode CSerialPort::GetCommTimeouts(kova::io::CommTimeouts* timeouts) {
    return CallOnHandle(kSource, __LINE__, "GetCommTimeouts",
                        [&](const IoHandle& h) { return kova::io::getCommTimeouts(h, timeouts); });
}

// Keeps its own copy under m_timeoutsGuard; later read-timeout changes edit that copy and apply it
// whole.
ErrorCode CSerialPort::SetCommTimeouts(const kova::io::CommTimeouts& timeouts) {
    std::lock_guard guard(m_timeoutsGuard);
    m_timeouts = timeouts;
    return ApplyTimeouts();
}

// Sends m_timeouts to the handle; every caller here holds m_timeoutsGuard while the member is
// read.
ErrorCode CSerialPort::ApplyTimeouts() {
    return CallOnHandle(kSource, __LINE__, "SetCommTimeouts", [&](const IoHandle& h) {
        return kova::io::setCommTimeouts(h, m_timeouts);
    });
}

ErrorCode CSerialPort::SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) {
    return CallOnHandle(kSource, __LINE__, "SetupComm", [&](const IoHandle& h) {
        return kova::io::setupComm(h, inQueue, outQueue);
    });
}

ErrorCode CSerialPort::ClearCommBreak() {
    return CallOnHandle(kSource, __LINE__, "ClearCommBreak",
                        [](const IoHandle& h) { return kova::io::clearCommBreak(h); });
}

std::uint32_t CSerialPort::GetReadTimeout() const {
    std::lock_guard guard(m_timeoutsGuard);
    return m_readTimeout;
}

kova::io::CommTimeouts CSerialPort::Timeouts() const {
    std::lock_guard guard(m_timeoutsGuard);
    return m_timeouts;
}

// Values at or below kMinReadTimeout become kMinReadTimeout; the result is also the total read
// constant and is applied at once.
ErrorCode CSerialPort::SetReadTimeout(std::uint32_t ms) {
    std::lock_guard guard(m_timeoutsGuard);
    m_readTimeout = ms <= kMinReadTimeout ? kMinReadTimeout : ms;
    m_timeouts.readTotalTimeoutConstant = m_readTimeout;
    return ApplyTimeouts();
}

// Gets the input queue length through clearCommError, which also clears the port's error state.
// Returns 0 with no handle, -1 when the call fails, and caps the count at 0x7FFFFFFF so it fits
// the signed result.
std::int32_t CSerialPort::BytesAvailable() {
    const auto handle = Handle();
    if (!handle) return 0;
    kova::io::ComStat stat;
    std::uint32_t errors = 0;
    if (!kova::io::clearCommError(*handle, &errors, &stat)) {
        ReportError(kSource, __LINE__, "ClearCommError");
        return -1;
    }
    return static_cast<std::int32_t>(std::min<std::uint32_t>(stat.inQueue, 0x7FFFFFFF));
}

// The ring is emptied even on a closed port, which then reports success; an open port also has
// pending reads aborted and its input queue purged.
ErrorCode CSerialPort::ClearReceiveBuffer() {
    m_receiveBuffer.Clear();
    if (!IsOpen()) return err::kSuccess;
    return CallOnHandle(kSource, __LINE__, "PurgeComm", [](const IoHandle& h) {
        return kova::io::purgeComm(h, kova::io::kPurgeRxAbort | kova::io::kPurgeRxClear);
    });
}

// Puts the total constant back to m_readTimeout after the first bytes; the driver call is skipped
// when it already holds that value.
void CSerialPort::UseInterChunkConstant() {
    std::lock_guard guard(m_timeoutsGuard);
    if (m_timeouts.readTotalTimeoutConstant == m_readTimeout) return;
    m_timeouts.readTotalTimeoutConstant = m_readTimeout;
    ApplyTimeouts();
}

// Interval and multiplier both at kMaxDword with a constant below kMaxDword is the driver mode
// that returns once any byte is there, or after the constant. An infinite time-out therefore
// becomes kMaxDword - 1, since kMaxDword itself would leave that mode.
void CSerialPort::UseFirstByteTimeouts(std::uint32_t timeoutMs) {
    std::lock_guard guard(m_timeoutsGuard);
    m_timeouts.readIntervalTimeout = kova::io::kMaxDword;
    m_timeouts.readTotalTimeoutMultiplier = kova::io::kMaxDword;
    m_timeouts.readTotalTimeoutConstant =
        timeoutMs == kInfinite ? kova::io::kMaxDword - 1 : timeoutMs;
    ApplyTimeouts();
}

ErrorCode CSerialPort::StreamRead(void* buffer, std::uint32_t length, std::uint32_t* read,
                                  std::uint32_t timeoutMs, std::uint32_t flags,
                                  const CancelFlag* cancel) {
    if (read == nullptr || buffer == nullptr) return err::kInvalidParameter;
    *read = 0;
    if (!IsOpen()) return err::kInvalidHandle;
    if (length == 0) return err::kSuccess;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t total = 0;

    // A time-out of 0 reads only what BytesAvailable reports, capped at length; a failed query
    // returns the last error.
    if (timeoutMs == 0) {
        // Only what is already there.
        const std::int32_t available = BytesAvailable();
        if (available < 0) return GetLastError();
        if (available > 0)
            Read(out, std::min(static_cast<std::uint32_t>(available), length), &total, 0, flags,
                 cancel);
        *read = total;
        return err::kSuccess;
    }

    // The driver returns as soon as bytes are there (all of them, up to the length), or after
    // the constant; so the first read takes what is waiting without asking first, and what the
    // line brings in one piece costs one read. That read is one chunk that ends the request with
    // whatever it brings: the time-out is for the first bytes only.
    UseFirstByteTimeouts(timeoutMs);
    for (;;) {
        std::uint32_t got = 0;
        // Only the first read is limited to ChunkSize and marked kPartial; later reads ask for
        // everything still missing.
        if (total == 0)
            Read(out, std::min(length, ChunkSize()), &got, kInfinite, flags | CPacket::kPartial,
                 cancel);
        else
            Read(out + total, length - total, &got, kInfinite, flags, cancel);
        // A read that brings nothing ends the request: success with what was gathered, or a
        // time-out when nothing came at all.
        if (got == 0) {
            *read = total;
            return total ? err::kSuccess : err::kTimeout;
        }
        total += got;
        // After the first bytes, reads wait only the inter-chunk constant, so a pause ends the
        // request. For length 64 with bursts of 20 and 30 and then silence, the result is 50 bytes
        // and success.
        UseInterChunkConstant();
        if (total >= length) {
            *read = total;
            return err::kSuccess;
        }
    }
}

// One chunk-limited read under first-byte timeouts; the inter-chunk constant is restored
// afterwards whatever that read returned.
ErrorCode CSerialPort::ReadFirstBytes(void* buffer, std::uint32_t length, std::uint32_t* read,
                                      std::uint32_t timeoutMs, const CancelFlag* cancel) {
    if (read == nullptr || buffer == nullptr) return err::kInvalidParameter;
    *read = 0;
    if (!IsOpen()) return err::kInvalidHandle;
    if (length == 0) return err::kSuccess;
    UseFirstByteTimeouts(timeoutMs);
    const ErrorCode result =
        Read(buffer, std::min(length, ChunkSize()), read, kInfinite, CPacket::kPartial, cancel);
    UseInterChunkConstant();
    return result;
}

}  // namespace linkhost
