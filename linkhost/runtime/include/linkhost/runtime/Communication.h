// CCommunication: the base of every byte stream of the server (a serial port opened as a file, a
// TCP socket). It runs reads and writes as request packets in chunks of overlapped I/O, completes
// them through a callback or the packet's event, enforces time-outs, and sorts failures into
// expected ones (reported) and unexpected ones (reported and the object closed). Derived classes
// supply only the calls that start a chunk, cancel, and fetch a chunk's result.
// Packets complete on the thread that started them, inside its alertable waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "kova/error.h"
#include "linkhost/runtime/Object.h"
#include "linkhost/runtime/Packet.h"
#include "linkhost/runtime/RingBuffer.h"
#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

// The cancel flag of a read: non-zero asks a wait that an APC interrupted to give up.
using CancelFlag = std::atomic<std::int32_t>;

class CCommunication : public CObject {
  public:
    static constexpr std::uint32_t kDefaultChunkSize = 4096;

    CCommunication();
    ~CCommunication() override;

    const char* GetClassName() const override { return "CCommunication"; }
    std::int32_t AddRef() override;
    // At 0 the object is closed; its owner frees the memory.
    std::int32_t Release() override;
    virtual bool Lock(std::uint32_t timeoutMs = kInfinite);
    virtual bool Unlock();
    // Start or continue a chunk: 0 (the packet completed), 997 (pending) or an error (stored in
    // the packet, its event set).
    virtual kova::ErrorCode StartWrite(CPacket* packet) = 0;
    virtual kova::ErrorCode StartRead(CPacket* packet) = 0;
    // Cancels the object's I/O; then waits for the packet's event, or sets it when the cancel
    // failed. Returns the cancel's result.
    virtual kova::ErrorCode CancelPacket(CPacket* packet);
    // Waits while the packet's status is 997, running its chunks; returns the final status.
    virtual kova::ErrorCode WaitPacket(CPacket* packet, std::uint32_t timeoutMs,
                                       const CancelFlag* cancel);
    virtual kova::ErrorCode GetLastError() const { return kova::lastError(); }
    virtual void SetLastError(kova::ErrorCode code) { kova::setLastError(code); }
    virtual bool IsOpen() = 0;
    virtual kova::ErrorCode Close() = 0;
    virtual kova::ErrorCode CancelIo() = 0;
    // Bytes readable at once; negative on error.
    virtual std::int32_t BytesAvailable() { return 0; }
    virtual kova::ErrorCode GetOverlappedResult(CPacket* packet, std::uint32_t* bytes, bool wait,
                                                std::uint32_t flags) = 0;
    virtual kova::ErrorCode Write(const void* buffer, std::uint32_t length, std::uint32_t* written,
                                  std::uint32_t timeoutMs, std::uint32_t flags);
    virtual kova::ErrorCode Read(void* buffer, std::uint32_t length, std::uint32_t* read,
                                 std::uint32_t timeoutMs, std::uint32_t flags,
                                 const CancelFlag* cancel);
    // Sorts the object's last error: 0 and 997 pass silently; expected codes are reported;
    // anything else closes the object and is reported. Returns the code (also left as the
    // last error).
    virtual kova::ErrorCode ReportError(const char* sourceFile, int line, const char* callName);

    // The stream operations the device layer uses.
    virtual kova::ErrorCode StreamWrite(const void* buffer, std::uint32_t length,
                                        std::uint32_t* written, std::uint32_t timeoutMs,
                                        std::uint32_t flags);
    virtual kova::ErrorCode StreamRead(void* buffer, std::uint32_t length, std::uint32_t* read,
                                       std::uint32_t timeoutMs, std::uint32_t flags,
                                       const CancelFlag* cancel);
    // 0, or the error of a line that could not be cleared.
    virtual kova::ErrorCode ClearReceiveBuffer();

    // Writes a copy of the data on the object's own write packet; the callback gets the packet.
    kova::ErrorCode StartAsyncWrite(const void* data, std::uint32_t length, PacketCallback callback,
                                    void* context, std::uint32_t flags);
    // Reads into the object's own read packet: the chunk size when length is 0, else the length
    // rounded up to a multiple of the chunk size.
    kova::ErrorCode StartAsyncRead(std::uint32_t length, PacketCallback callback, void* context,
                                   std::uint32_t flags);

    std::uint32_t ChunkSize() const { return m_chunkSize; }
    RingBuffer& ReceiveBuffer() { return m_receiveBuffer; }
    CPacket* AsyncReadPacket() const { return m_asyncRead; }
    CPacket* AsyncWritePacket() const { return m_asyncWrite; }

  protected:
    enum class ErrorKind { Silent, Expected, Fatal };
    // Where a code belongs in ReportError's table; derived classes add their own codes.
    virtual ErrorKind ClassifyError(kova::ErrorCode code) const;
    // The completion routine of a chunk started with a callback: adds the bytes, starts the next
    // chunk or completes the packet and calls its callback.
    void OnChunkComplete(CPacket* packet, kova::ErrorCode error, std::uint32_t bytes);
    // Whether the chunk just done (of `bytes`) finishes the packet.
    bool ChunkFinishes(const CPacket* packet, std::uint32_t bytes) const;
    void ReleaseAsyncPackets();

    std::uint32_t m_chunkSize = kDefaultChunkSize;
    CPacket* m_asyncRead = nullptr;  // the object's own packets; used by one thread at a time
    CPacket* m_asyncWrite = nullptr;
    RingBuffer m_receiveBuffer;
    std::atomic<std::int32_t> m_refCount{1};
    CMutex m_lock;  // serialises opening and closing

  private:
    // A synchronous call leaves nothing running on its stack packet.
    void Drain(CPacket& packet);
};

}  // namespace linkhost
