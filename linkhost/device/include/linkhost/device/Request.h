// The request record of the device pipeline: a pool packet (CPacket) carrying one operation of a
// Comm object. This names the request kinds and says which packet field holds which request
// field, so the rest of the pipeline reads in the pipeline's own terms.
// Not the queueing rules (RequestQueue.h) and not the I/O (the device kinds).
#pragma once

#include <cstdint>

#include "kova/error.h"
#include "linkhost/device/Requester.h"
#include "linkhost/runtime/Packet.h"

namespace linkhost::request {

// Kinds, in the low bits of the packet's kind field.
inline constexpr std::uint32_t kWrite = 0;
inline constexpr std::uint32_t kRead = 1;
inline constexpr std::uint32_t kOpen = 2;
inline constexpr std::uint32_t kClose = 3;
inline constexpr std::uint32_t kEnterExclusive = 4;
inline constexpr std::uint32_t kReleaseExclusive = 5;
inline constexpr std::uint32_t kClear = 6;

// With the requester it names an exclusive owner; every request carries the same key.
inline constexpr std::uint32_t kOwnerKey = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoTimeout = CPacket::kNoTimeout;

// Cancel states (the packet's timer outcome).
inline constexpr std::int32_t kNotCancelled = 0;
inline constexpr std::int32_t kCancelled = 1;
inline constexpr std::int32_t kTimedOut = -1;

// A request from the packet pool with count 1, its completion event reset, working on the
// caller's buffer directly. Null with *error 8 without memory, 87 for a null buffer with a length.
CPacket* New(CObject* device, std::uint32_t kind, CRequester* requester, void* buffer,
             std::uint32_t length, std::uint32_t timeoutMs, std::int32_t pipe,
             kova::ErrorCode* error);

inline std::uint32_t KindOf(const CPacket& r) {
    return r.Kind();
}
inline CRequester* RequesterOf(const CPacket& r) {
    return reinterpret_cast<CRequester*>(r.m_deviceArgument);
}
inline std::uint32_t OwnerKeyOf(const CPacket& r) {
    return r.m_reserved;
}
inline std::int32_t PipeOf(const CPacket& r) {
    return static_cast<std::int32_t>(r.m_callerValue);
}
// The identifier a caller may cancel by: the packet's sequence number (never 0).
inline std::uint32_t IdOf(const CPacket& r) {
    return r.m_sequence;
}
inline std::int32_t CancelStateOf(const CPacket& r) {
    return r.m_timerOutcome.load(std::memory_order_acquire);
}
// Sets the state only over kNotCancelled: the first cause wins.
inline void MarkCancelled(CPacket& r, std::int32_t state) {
    std::int32_t none = kNotCancelled;
    r.m_timerOutcome.compare_exchange_strong(none, state, std::memory_order_acq_rel);
}
// Ends the alertable wait of the thread running a request just marked cancelled (its reads pass
// the cancel state as their cancel flag).
void WakeIssuer(const CPacket& r);
// The cancel state as the cancel flag of a read.
inline const std::atomic<std::int32_t>* CancelFlagOf(const CPacket& r) {
    return &r.m_timerOutcome;
}
// What the Exec steps answer for a request whose cancel state is set (0 when it is not).
inline kova::ErrorCode CancelResult(const CPacket& r) {
    const std::int32_t state = CancelStateOf(r);
    if (state == kNotCancelled) return kova::err::kSuccess;
    return state < 0 ? kova::err::kTimeout : kova::err::kOperationAborted;
}
inline bool IsSignalled(const CPacket& r) {
    return kova::sync::waitForSingle(r.m_overlapped.event, 0) == kova::sync::kWaitObject0;
}

}  // namespace linkhost::request
