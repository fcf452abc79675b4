// CSerialPort: the file object of a COM port. Adds the communications calls (line settings,
// time-outs, event mask and wait, queue sizes, break) and a stream read that waits up to the
// caller's time-out for the first byte and then only as long as the inter-chunk time-out between
// bytes. Used from the device thread that owns the port; open/close as CFileObject. The time-outs
// are guarded: a reopen sets them up while a read may still be ending on another thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "kova/io/serial.h"
#include "linkhost/serial/FileObject.h"

namespace linkhost {

class CSerialPort : public CFileObject {
  public:
    static constexpr std::uint32_t kMinReadTimeout = 100;

    CSerialPort() = default;
    const char* GetClassName() const override { return "CSerialPort"; }

    // Each gives 6 when the port is not open, 0 on success, else ReportError's code.
    kova::ErrorCode WaitCommEvent(std::uint32_t* eventMask, kova::io::Overlapped* overlapped);
    kova::ErrorCode SetCommMask(std::uint32_t mask);
    kova::ErrorCode GetCommState(kova::io::Dcb* dcb);
    kova::ErrorCode SetCommState(const kova::io::Dcb& dcb);
    kova::ErrorCode GetCommTimeouts(kova::io::CommTimeouts* timeouts);
    // Keeps the time-outs as the port's own and applies them.
    kova::ErrorCode SetCommTimeouts(const kova::io::CommTimeouts& timeouts);
    kova::ErrorCode SetupComm(std::uint32_t inQueue, std::uint32_t outQueue);
    kova::ErrorCode ClearCommBreak();

    // The inter-chunk read time-out (100 for 100 or less), also made the read constant.
    kova::ErrorCode SetReadTimeout(std::uint32_t ms);
    std::uint32_t GetReadTimeout() const;
    kova::io::CommTimeouts Timeouts() const;

    // Bytes waiting in the driver; -1 when that cannot be read, 0 when closed.
    std::int32_t BytesAvailable() override;
    // Empties the receive buffer and purges the driver's receive side: 0, or PurgeComm's error.
    kova::ErrorCode ClearReceiveBuffer() override;
    // Bytes already waiting are taken at once; then the time-out bounds the wait for the first
    // byte and the inter-chunk time-out every later pause. 1460 when nothing came at all.
    kova::ErrorCode StreamRead(void* buffer, std::uint32_t length, std::uint32_t* read,
                               std::uint32_t timeoutMs, std::uint32_t flags,
                               const CancelFlag* cancel) override;
    // One read: what the line holds already, or the first bytes it brings within the time-out,
    // and no wait for more once something came (a reader that parses as it goes). 1460 when
    // nothing came; the cancel flag ends the wait at the thread's next APC.
    kova::ErrorCode ReadFirstBytes(void* buffer, std::uint32_t length, std::uint32_t* read,
                                   std::uint32_t timeoutMs, const CancelFlag* cancel);

  private:
    // Under m_timeoutsGuard.
    kova::ErrorCode ApplyTimeouts();
    // The read constant becomes the inter-chunk time-out, applied when it differs.
    void UseInterChunkConstant();
    // The driver returns as soon as one byte is there, or after the time-out.
    void UseFirstByteTimeouts(std::uint32_t timeoutMs);

    mutable std::mutex m_timeoutsGuard;  // guards the two below
    kova::io::CommTimeouts m_timeouts{kova::io::kMaxDword, kova::io::kMaxDword, 100, 0, 0};
    std::uint32_t m_readTimeout = kMinReadTimeout;
};

}  // namespace linkhost
