// CSerial: the device object of a plain PC serial port ("\\.\COMn"), one per port number in the
// process, shared by every Comm object that names the port. It opens the port in overlapped mode
// with the line settings of the first creator, writes and reads through its CSerialPort endpoint,
// and while some Comm object listens runs a worker loop that waits for incoming characters,
// offers them to the listeners and keeps what nobody takes in the endpoint's receive ring for
// later reads. Not the board device (it builds on this class).
//
// Thread-safe as CDeviceObject. The settings and the inter-chunk time-out are fixed at creation;
// the line-wait record and the lost-line state are used by the worker thread only. The line is
// read by the worker while it runs and by the read request otherwise (CLineTurn), never by both.
#pragma once

#include <chrono>
#include <cstdint>

#include "kova/error.h"
#include "linkhost/device/CommConfig.h"
#include "linkhost/device/DeviceObject.h"
#include "linkhost/serial/LineLoss.h"
#include "linkhost/serial/SerialPort.h"

namespace linkhost {

class CSerial : public CDeviceObject {
  public:
    static constexpr std::uint32_t kOpenAttempts = 5;
    static constexpr std::uint32_t kOpenRetryMs = 100;
    static constexpr std::uint32_t kQueueSize = 4096;
    static constexpr std::uint32_t kMinInterChunkMs = 100;
    static constexpr std::uint32_t kMaxInterChunkMs = 1000;
    static constexpr std::uint32_t kUnaskedBlock = 4096;
    // A request reading the line leaves it this often while nothing comes, so that a worker
    // that starts meanwhile gets the line within this time.
    static constexpr std::uint32_t kLineSliceMs = 100;
    static constexpr std::int32_t kEscapeExtend = 1;

    // The device of port settings->iComID with a reference for the caller: the existing one
    // (its settings kept, these ignored) or a new one with these settings. Null for a null
    // record or without memory. The device leaves the process's map with its last reference.
    static CSerial* CreateInstance(const tComInfo* settings);
    // Serial devices alive in the process.
    static std::uint32_t InstanceCount();

    explicit CSerial(const tComInfo& settings);
    ~CSerial() override;

    const char* GetClassName() const override { return "CSerial"; }
    // Type 1: the value of `in` as an escape function on the port; *out says whether the port
    // did it. 87 for another type or an empty or non-numeric value, 110 while the port is closed.
    kova::ErrorCode Extend(std::int32_t type, const kova::com::VARIANT& in,
                           kova::com::VARIANT* out) override;
    // The port's current line with 8 data bits, no parity, one stop bit, no XON/XOFF, RTS or DTR
    // control; opens the port when it is not open (and keeps it open).
    bool GetDefaultConfig(tCommCfg2* config) override;
    bool RunOnce() override;
    void OnWaitTimeout() override;
    kova::ErrorCode DoOpen(CRequester* requester) override;
    kova::ErrorCode DoClose(CRequester* requester) override;
    kova::ErrorCode DoClear(CPacket* request) override;
    kova::ErrorCode DoWrite(CPacket* request) override;
    kova::ErrorCode DoRead(CPacket* request) override;
    bool IsOpen() override;
    // Reads what the line brings within the time-out and offers it to the listeners; what
    // nobody takes goes to the receive ring. 0, or 1460 when nothing came.
    virtual kova::ErrorCode ReceiveUnasked(std::uint32_t* received, std::uint32_t timeoutMs);

    // How the worker backs off while the line is lost; set before listeners are added.
    void SetLineLossLimits(const LineLoss::Limits& limits) { m_lineLoss.SetLimits(limits); }

    std::uint32_t PortNumber() const { return m_settings.iComID; }
    std::uint32_t InterChunkTimeout() const { return m_interChunkMs; }
    const tComInfo& Settings() const { return m_settings; }
    CSerialPort& Endpoint() { return m_port; }

  protected:
    // The serial port plus the escape functions.
    class CEndpoint : public CSerialPort {
      public:
        // EscapeCommFunction; false with the device's refusal (a pseudo-terminal has no modem
        // lines). Not a line error: the port stays open.
        bool EscapeCommFunction(std::uint32_t function);
    };

    using Clock = std::chrono::steady_clock;

    // Up to five attempts with a 100 ms sleep after each failure; with stopWhenMissing a missing
    // port (2) ends them at once. The worker's quiet reopen makes one untraced attempt.
    kova::ErrorCode OpenEndpoint(bool stopWhenMissing);
    kova::ErrorCode ApplySettings();
    // A read with the line: what the worker kept first, then the line itself in slices (the
    // request's time-out counted from start) until something comes; *yield when a worker wants
    // the line before anything came.
    kova::ErrorCode ReadFromLine(CPacket* request, Clock::time_point start, bool* yield);
    // A read while the worker has the line: from the receive ring, the request's time-out for the
    // first chunk and the inter-chunk time-out for every later one; *yield when the worker left
    // the line before anything came.
    kova::ErrorCode ReadFromRing(CPacket* request, Clock::time_point start, bool* yield);
    // Unasked data nobody took, kept for the next read; a full ring drops the oldest and says so.
    void KeepUnasked(const unsigned char* data, std::uint32_t length);
    // The worker while the line is lost: waits the back-off (or the stop), then one quiet reopen.
    // TRUE when the worker is to end.
    bool WaitForLostLine();
    // Reports a lost line that a write got back meanwhile; the worker's, before it reads.
    void NoteLineBack();
    std::uint32_t UnaskedWait() const;
    bool StopRequested();
    // Ends the worker's pending line wait, if any, and waits until its record is free again.
    void EndLineWait(bool pending);
    // The line should be open but its endpoint was closed by an error.
    bool LineLost();

  private:
    tComInfo m_settings;
    const std::uint32_t m_interChunkMs;
    CPacket m_lineWait;                // the worker's WaitCommEvent record
    std::uint32_t m_eventMask = 0;     // written by that wait
    LineLoss m_lineLoss;               // the worker's
    bool m_quietReopen = false;        // under m_deviceLock: the worker's one untraced attempt
    std::uint64_t m_droppedInRow = 0;  // the worker's: bytes the full ring dropped lately
    std::uint64_t m_droppedReported = 0;
    CEndpoint m_port;
};

}  // namespace linkhost
