// Request packets: initialisation with buffer checks, restart, timer, completion, the pool.
#include "linkhost/runtime/Packet.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "kova/fault/guard.h"

namespace linkhost {
namespace {

// Shared by every packet in the process and read only through nextSequence; relaxed ordering is
// enough because only distinct values matter, not their order against other memory.
std::atomic<std::uint32_t> g_sequence{0};

// Process-wide, skipping 0.
std::uint32_t nextSequence() {
    std::uint32_t n;
    do {
        // On wrap-around the counter's old value 0xFFFFFFFF plus one gives 0, so the loop takes
        // the next value instead: the sequence after 0xFFFFFFFF is 1.
        n = g_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (n == 0);
    return n;
}

// A private copy of caller memory: 87 when the memory cannot be read, 8 without memory.
kova::ErrorCode copyIn(std::unique_ptr<unsigned char[]>& to, const void* from, std::uint32_t length,
                       bool copyBytes) {
    // A zero length still allocates one byte, so success always leaves a non-null block;
    // CompletePacket tests that pointer to decide whether to copy back and free.
    to.reset(new (std::nothrow) unsigned char[length ? length : 1]);
    if (!to) return kova::err::kNotEnoughMemory;
    // Any result from copyGuarded other than length counts as unreadable memory; the block is
    // dropped so that no partial copy is left in the packet.
    if (copyBytes && length && kova::fault::copyGuarded(to.get(), from, length) != length) {
        to.reset();
        return kova::err::kInvalidParameter;
    }
    return kova::err::kSuccess;
}

}  // namespace

// Built on the first call, which the language runs once even when threads race, and shared by
// every NewPacket afterwards.
CList<CPacket>& PacketPool() {
    static CList<CPacket> pool(CList<CPacket>::kDefaultBlockSize,
                               static_cast<std::uint32_t>(CPacket::kPoolKeepFree));
    return pool;
}

// Each packet starts with a manual-reset event that is not signalled, and with DefaultCallback,
// which signals that event.
CPacket::CPacket()
    : m_overlapped(kova::sync::Event::create(kova::sync::ResetMode::Manual, false)),
      m_callback(&CPacket::DefaultCallback) {}

CPacket::~CPacket() = default;

CPacket* CPacket::NewPacket(std::size_t extra) {
    // extra goes straight to the pool's NewItem; a null result is passed on to the caller.
    return PacketPool().NewItem(extra);
}

CPacket* CPacket::NewTransceivePacket(CObject* device, std::uintptr_t deviceArgument,
                                      const void* sendBuffer, std::uint32_t sendLength,
                                      void* receiveBuffer, std::uint32_t receiveLength,
                                      std::uint32_t timeoutMs, std::uint32_t callerValue,
                                      bool noCopy) {
    // A null buffer is accepted only with a zero length, and the check runs before a packet is
    // taken so a bad call costs no pool item.
    if ((sendBuffer == nullptr && sendLength) || (receiveBuffer == nullptr && receiveLength)) {
        kova::setLastError(kova::err::kInvalidParameter);
        return nullptr;
    }
    CPacket* packet = NewPacket();
    if (packet == nullptr) {
        kova::setLastError(kova::err::kNotEnoughMemory);
        return nullptr;
    }
    // InitPacket sets up the receive side and clears the send fields, so the send side must be
    // filled in after it, never before.
    kova::ErrorCode error = packet->InitPacket(device, kTransceive, receiveBuffer, receiveLength,
                                               timeoutMs, callerValue, noCopy);
    if (error == kova::err::kSuccess) {
        packet->m_deviceArgument = deviceArgument;
        packet->m_sendLength = sendLength;
        if (noCopy) {
            // With noCopy the packet keeps the caller's pointer, so those bytes must stay valid
            // until the packet completes.
            packet->m_sendBuffer = static_cast<const unsigned char*>(sendBuffer);
        } else {
            // The send bytes are copied now, so the caller may reuse its buffer on return; a zero
            // sendLength still gets a one-byte block.
            error = copyIn(packet->m_privateSend, sendBuffer, sendLength, true);
            packet->m_sendBuffer = packet->m_privateSend.get();
        }
    }
    if (error != kova::err::kSuccess) {
        // The packet goes back through Release, and the reason is left in the last error because
        // the function returns only null.
        packet->Release();
        kova::setLastError(error);
        return nullptr;
    }
    return packet;
}

kova::ErrorCode CPacket::InitPacket(CObject* device, std::uint32_t kind, void* buffer,
                                    std::uint32_t length, std::uint32_t timeoutMs,
                                    std::uint32_t callerValue, bool noCopy) {
    // A length above 0x7FFFFFFF is outside the positive range of a signed 32-bit value. Buffers
    // from a previous use are not freed on this path.
    if ((buffer == nullptr && length != 0) || length > 0x7FFFFFFFu) {
        SetStatus(kova::err::kInvalidParameter);
        return kova::err::kInvalidParameter;
    }
    // A pooled packet may be reused, so the private blocks of its previous request are dropped
    // before anything new is set.
    FreePrivateBuffers();
    m_device = device;
    m_processId = kova::sync::currentProcessId();
    m_reserved = 0xFFFFFFFFu;
    m_callerBuffer = buffer;
    m_length = length;
    m_flags = kind;
    m_sendBuffer = nullptr;
    m_sendLength = 0;
    m_timeout = timeoutMs;
    m_callerValue = callerValue;
    m_noCopy = noCopy;
    m_transferred = 0;
    m_sequence = nextSequence();
    m_startTick = kova::sync::tickCount();
    // Clears the timer outcome from any earlier use; CompletePacket turns a nonzero outcome into a
    // time-out or abort status.
    m_timerOutcome.store(0, std::memory_order_relaxed);
    SetStatus(kova::err::kIoPending);
    if (noCopy) {
        m_workBuffer = static_cast<unsigned char*>(buffer);
        return kova::err::kSuccess;
    }
    const kova::ErrorCode error =
        copyIn(m_privateWork, buffer, length, (kind & kKindMask) == kWrite);
    if (error != kova::err::kSuccess) {
        SetStatus(error);
        return error;
    }
    m_workBuffer = m_privateWork.get();
    return kova::err::kSuccess;
}

// Buffers, lengths and the callback stay as they were, so a retried request sends the same data.
// Only the per-attempt state is renewed, and the event is reset so waiters block again.
void CPacket::RestartPacket() {
    m_transferred = 0;
    m_timerOutcome.store(0, std::memory_order_relaxed);
    m_sequence = nextSequence();
    m_startTick = kova::sync::tickCount();
    m_overlapped.event.reset();
    SetStatus(kova::err::kIoPending);
}

void CPacket::SetCallback(PacketCallback routine, void* context) {
    m_callback = routine;
    m_callbackContext = context;
}

kova::ErrorCode CPacket::DefaultCallback(CCommunication*, CPacket* packet, void*) {
    packet->SetEvent();
    return packet->Status();
}

kova::ErrorCode CPacket::CallCallback(CCommunication* owner) {
    // With no routine set, the status is returned as it is.
    return m_callback ? m_callback(owner, this, m_callbackContext) : Status();
}

bool CPacket::StartTimer(PacketTimerRoutine routine, void* context) {
    // The timer is created on first use and then kept for later starts of the same packet.
    if (!m_timer.valid())
        m_timer = kova::sync::WaitableTimer::create(kova::sync::ResetMode::Manual);
    if (!m_timer.valid()) return false;
    // The exchange takes the packet's reference only on the first start. StopTimer gives it back,
    // so repeated starts do not leak references.
    if (!m_timerArmed.exchange(true)) AddRef();
    // No time-out: the timer is kept (and holds its reference) but never fires.
    if (m_timeout == kNoTimeout) return true;
    // Milliseconds are scaled by 10000 and negated, so a 250 ms time-out gives -2,500,000.
    const std::int64_t due = -static_cast<std::int64_t>(m_timeout) * 10000;
    return m_timer.set(due, 0, [routine, context] {
        if (routine) routine(context);
    });
}

void CPacket::StopTimer() {
    // Only the call that switches the armed flag from true to false cancels and releases, so a
    // second StopTimer does nothing.
    if (!m_timerArmed.exchange(false)) return;
    m_timer.cancel();
    Release();
}

void CPacket::CompletePacket() {
    AddRef();  // the timer's reference may be the last one
    StopTimer();
    const std::int32_t outcome = m_timerOutcome.load(std::memory_order_acquire);
    // A timer outcome only counts when no bytes moved: an outcome of -1 becomes kTimeout and an
    // outcome of 1 becomes kOperationAborted; with m_transferred above 0 the status is left as
    // set.
    if (m_transferred == 0 && outcome != 0)
        SetStatus(outcome <= 0 ? kova::err::kTimeout : kova::err::kOperationAborted);
    if (m_privateWork) {
        const std::uint32_t kind = Kind();
        // Results are copied back only on success, only for reads and transceives, and only for
        // the bytes transferred. The private block is freed in every case.
        if (Status() == kova::err::kSuccess && (kind == kRead || kind == kTransceive) &&
            m_callerBuffer && m_transferred)
            std::memcpy(m_callerBuffer, m_privateWork.get(), m_transferred);
        m_privateWork.reset();
        m_workBuffer = nullptr;
    }
    // The completion tick is stored before the event is set, so a woken waiter already sees it.
    m_completionTick = kova::sync::tickCount();
    SetEvent();
    // Balances the AddRef above; this may drop the last reference.
    Release();
}

void CPacket::CompletePacketWith(kova::ErrorCode status, std::uint32_t bytes) {
    SetStatus(status);
    // The count is stored first because CompletePacket reads it both for the timeout rule and for
    // the copy back.
    m_transferred = bytes;
    CompletePacket();
}

bool CPacket::IsExpired() const {
    if (m_timeout == kNoTimeout) return false;
    // For example, a start of 1000, a timeout of 500 and a current tick of 1500 counts as expired.
    return kova::sync::tickCount() - m_startTick >= m_timeout;
}

void CPacket::FreePrivateBuffers() {
    m_privateWork.reset();
    m_privateSend.reset();
}

}  // namespace linkhost
