// CPacket: one request of the server: a read, write or transceive with its overlapped record and
// completion event, a completion callback, a time-out timer, status and progress. Packets come
// from a process-wide pool and are reference counted; packets for one synchronous call live on
// the caller's stack. Not the I/O itself (Communication.h) nor the device queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kova/io/overlapped.h"
#include "kova/sync/sync.h"
#include "linkhost/runtime/ItemData.h"
#include "linkhost/runtime/List.h"

namespace linkhost {

class CCommunication;
class CPacket;

// Called when a packet completes: (owner I/O object, packet, context). Returns the status.
using PacketCallback = kova::ErrorCode (*)(CCommunication* owner, CPacket* packet, void* context);
// A timer's APC routine, run on the thread that started the timer.
using PacketTimerRoutine = void (*)(void* context);

class CPacket : public CItemData {
  public:
    // Kind (low five bits) and flags.
    static constexpr std::uint32_t kWrite = 0;
    static constexpr std::uint32_t kRead = 1;
    static constexpr std::uint32_t kTransceive = 7;
    static constexpr std::uint32_t kKindMask = 0x1F;
    static constexpr std::uint32_t kPartial = 0x40;    // a short chunk completes a read
    static constexpr std::uint32_t kWriteStep = 0x80;  // the current step is a write
    static constexpr std::uint32_t kNoTimeout = 0xFFFFFFFFu;
    static constexpr std::size_t kPoolKeepFree = 16;

    CPacket();
    ~CPacket() override;

    const char* GetClassName() const override { return "CPacket"; }

    // A packet from the pool with `extra` bytes behind it (its own data buffer); count 1.
    static CPacket* NewPacket(std::size_t extra = 0);
    // A transceive packet, or null with the thread's last error 87, 8 or the preparation's.
    static CPacket* NewTransceivePacket(CObject* device, std::uintptr_t deviceArgument,
                                        const void* sendBuffer, std::uint32_t sendLength,
                                        void* receiveBuffer, std::uint32_t receiveLength,
                                        std::uint32_t timeoutMs, std::uint32_t callerValue,
                                        bool noCopy);

    // Sets the fields, status 997, bytes 0, a new sequence number and start tick. A null buffer
    // with a length, or a write whose data cannot be read, gives 87; no memory gives 8.
    kova::ErrorCode InitPacket(CObject* device, std::uint32_t kind, void* buffer,
                               std::uint32_t length, std::uint32_t timeoutMs,
                               std::uint32_t callerValue, bool noCopy);
    void RestartPacket();
    void SetCallback(PacketCallback routine, void* context);
    // Arms the packet's one-shot timer for its time-out; the timer holds a reference until
    // StopTimer. A time-out of kNoTimeout never fires.
    bool StartTimer(PacketTimerRoutine routine, void* context);
    void StopTimer();
    // Stops the timer; with no byte transferred and the timer fired, the status becomes 1460
    // (time-out) or 995 (cancel); a private working buffer goes back to the caller's buffer
    // (successful read or transceive) and is freed; the completion tick is taken, the event set.
    void CompletePacket();
    void CompletePacketWith(kova::ErrorCode status, std::uint32_t bytes);
    bool IsExpired() const;

    // The default callback: sets the packet's event and returns its status.
    static kova::ErrorCode DefaultCallback(CCommunication* owner, CPacket* packet, void* context);
    kova::ErrorCode CallCallback(CCommunication* owner);

    std::uint32_t Kind() const { return m_flags & kKindMask; }
    bool IsWriteStep() const { return m_flags & kWriteStep; }
    // Where the next chunk goes or comes from: the working buffer at the bytes done so far.
    unsigned char* ChunkPointer() const { return m_workBuffer + m_transferred; }
    std::uint32_t Remaining() const { return m_length - m_transferred; }
    // Bytes reserved behind the packet in its own block (NewPacket's extra).
    unsigned char* TrailingBuffer() { return reinterpret_cast<unsigned char*>(this + 1); }
    bool HasCallback() const { return m_callback != nullptr; }
    void SetEvent() { m_overlapped.event.set(); }
    kova::ErrorCode Status() const { return m_status.load(std::memory_order_acquire); }
    void SetStatus(kova::ErrorCode status) { m_status.store(status, std::memory_order_release); }

    // Fields, in the order of the record.
    kova::io::Overlapped m_overlapped;  // its event: manual reset, made unsignalled
    PacketCallback m_callback = nullptr;
    void* m_callbackContext = nullptr;
    CCommunication* m_owner = nullptr;
    CObject* m_device = nullptr;
    std::uint32_t m_processId = 0;
    std::uint32_t m_reserved = 0xFFFFFFFFu;
    // The thread that issued the request and runs it (the device layer wakes it with an APC
    // when it cancels the request, so that a wait honouring the cancel state ends).
    kova::sync::ThreadId m_issuer = 0;
    void* m_callerBuffer = nullptr;
    unsigned char* m_workBuffer = nullptr;
    std::uint32_t m_length = 0;
    std::uint32_t m_flags = 0;
    std::uintptr_t m_deviceArgument = 0;
    const unsigned char* m_sendBuffer = nullptr;
    std::uint32_t m_sendLength = 0;
    std::uint32_t m_timeout = kNoTimeout;
    std::uint32_t m_callerValue = 0;
    kova::sync::WaitableTimer m_timer;  // made on first use by the issuing thread
    std::uint32_t m_startTick = 0;
    std::uint32_t m_completionTick = 0;
    std::atomic<kova::ErrorCode> m_status{kova::err::kIoPending};
    std::uint32_t m_transferred = 0;
    std::uint32_t m_sequence = 0;
    // 0 while the timer has not fired; the device layer stores >= 1 for a cancel and
    // <= 0 (-1) for a time-out.
    std::atomic<std::int32_t> m_timerOutcome{0};
    bool m_noCopy = false;
    // A started chunk has not been accounted for yet (its completion is still to come).
    bool m_chunkPending = false;

  private:
    void FreePrivateBuffers();

    std::unique_ptr<unsigned char[]> m_privateWork;  // working copy when not no-copy
    std::unique_ptr<unsigned char[]> m_privateSend;  // transceive send copy
    std::atomic<bool> m_timerArmed{false};
};

// The process-wide pool the packets come from.
CList<CPacket>& PacketPool();

}  // namespace linkhost
