// CComboard: the multi-port serial board on one PC serial port. A CSerial on that port (forced to
// 19200 8N1) whose worker reads frames for as long as the line is open and hands each payload to
// the board channel (CSerialEx) it names; channel writes go out as frames through SendTo, one at
// a time under the send lock, spaced by the BoardIntervalTime option and each answered by an
// acknowledgement byte; commands on the control channel (channel 0) run under the control token.
// One board per PC port in the process, alive while a channel refers to it. Not the channels
// themselves (SerialEx.h) and not the frame bytes (ComboardFrame.h, FrameReader.h).
//
// Thread-safe. m_sendLock (CDeviceObject's second lock) serialises SendTo and guards the last
// send time; the control token (an auto-reset event) serialises control exchanges, whose state
// and generation are atomic; m_channelLock guards the channel table; the frame reader, the
// control timer and the two ring buffers' writers belong to the worker thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "kova/error.h"
#include "kova/sync/sync.h"
#include "linkhost/runtime/RingBuffer.h"
#include "linkhost/serial/FrameReader.h"
#include "linkhost/serial/Serial.h"

namespace linkhost {

class CSerialEx;

class CComboard : public CSerial {
  public:
    static constexpr std::uint32_t kChannelSlots = 13;
    static constexpr std::uint32_t kBaudRate = 19200;
    static constexpr std::uint32_t kAckWaitMs = 3000;
    static constexpr std::uint32_t kCommandSendMs = 10000;
    static constexpr std::uint32_t kAnswerWaitMs = 2000;
    static constexpr std::uint32_t kControlHoldMs = 3000;
    static constexpr std::uint32_t kReceiveBlock = 256;
    static constexpr std::uint32_t kTenChannelIntervalLimit = 500;
    static constexpr std::uint32_t kIntervalLimit = 80;
    enum ControlState : std::int32_t { kInternalExchange = 0, kClientExchange = 1, kIdle = 2 };

    // The board of PC port settings->iComID with a reference for the caller: the existing one, or
    // a new one with these settings at 19200 8N1. Null for a null record or without memory.
    static CComboard* CreateInstance(const tComInfo* settings);
    // Boards alive in the process.
    static std::uint32_t InstanceCount();

    explicit CComboard(const tComInfo& settings);
    ~CComboard() override;

    const char* GetClassName() const override { return "CComboard"; }
    // Open and close also start and stop the line's reader thread, outside the device lock (a
    // reader that lost the line may be waiting for that lock to reopen it).
    kova::ErrorCode ExecOpen(CPacket* request) override;
    kova::ErrorCode ExecClose(CPacket* request) override;
    // Opens the PC line, starts reading it and probes the channel count.
    kova::ErrorCode DoOpen(CRequester* requester) override;
    kova::ErrorCode DoClose(CRequester* requester) override;
    bool RunOnce() override;
    // The frame receive step (ReadComm).
    kova::ErrorCode ReceiveUnasked(std::uint32_t* received, std::uint32_t timeoutMs) override;

    // One frame or acknowledgement byte from the line through the board's frame reader.
    kova::ErrorCode ReadFrame(CCommunication* stream, std::uint8_t* buffer, std::uint32_t size,
                              std::uint32_t* received, std::uint32_t firstMs,
                              std::uint32_t intervalMs);

    // Sends one frame: spaced from the last one (acknowledgement frames at once), under the send
    // lock, then up to 3000 ms for the board's acknowledgement byte. One attempt.
    kova::ErrorCode SendTo(const std::uint8_t* frame, std::uint32_t length, std::uint32_t* written,
                           std::uint32_t timeoutMs);

    // The control token: waits for it without limit, then sets the state.
    void BeginControlExchange(enum ControlState state);
    // Back to idle; hands the token on when an exchange was in progress.
    void EndControlExchange();
    // After a client's channel-0 frame: the exchange ends with the board's next channel-0 frame
    // or after 3 seconds, whichever comes first. Runs the arming on the worker thread.
    void HoldControlForAnswer();

    // The control commands (the caller holds the token in state 0); TRUE when the board answered
    // as expected within 2000 ms.
    bool GetBaud(std::uint32_t channel);
    bool SetBaud(std::uint32_t channel, std::uint32_t baud);
    bool SetLineCtrl(std::uint32_t channel, std::int32_t dataBits, std::int32_t parity,
                     std::int32_t stopBits);

    // The channel table: a channel enters on creation and leaves on destruction (only when its
    // slot still names it).
    void AttachChannel(std::uint32_t channel, CSerialEx* device);
    void DetachChannel(std::uint32_t channel, CSerialEx* device);

    std::uint32_t ChannelCount() const { return m_channelCount.load(); }
    // The spacing in force: the option, limited by the board kind once the line opened.
    std::uint32_t IntervalTime() const;
    std::int32_t GetControlState() const { return m_controlState.load(); }

  private:
    // A control command: its frame on channel 0, then the expected answer.
    bool Command(const char* payload, std::uint32_t length, const char* answer,
                 std::uint32_t answerLength);
    void ArmControlTimer(std::uint64_t generation);
    // Ends the exchange armed with `generation`, unless another one began since.
    void EndControlExchangeOf(std::uint64_t generation);
    // Hands a frame's payload to its channel.
    void Deliver(std::uint32_t channel, const std::uint8_t* payload, std::uint32_t length);

    bool OnWorker();

    CCriticalSection m_lineLock;  // held through ExecOpen and ExecClose, before the device lock
    std::atomic<bool> m_stopWorker{false};  // set by the last close, done after the device lock
    std::atomic<std::uint32_t> m_channelCount{12};
    std::atomic<std::uint32_t> m_intervalLimit{1000};
    CCriticalSection m_channelLock;
    std::array<CSerialEx*, kChannelSlots> m_channels{};  // guarded by m_channelLock, not counted
    RingBuffer m_controlAnswers;
    RingBuffer m_acks;
    CEvent m_controlToken;  // auto reset, initially signalled
    std::atomic<std::int32_t> m_controlState{kIdle};
    CCriticalSection m_controlLock;            // state changes with the generation
    std::uint64_t m_controlGeneration = 0;     // guarded by m_controlLock
    kova::sync::WaitableTimer m_controlTimer;  // the worker's; made on first use
    std::uint32_t m_lastSendTick;              // guarded by m_sendLock
    comboard::FrameReader m_reader;            // the worker's
    bool m_workerUse = false;                  // under m_deviceLock: the line's use of the worker
};

// The board's frame reader (ProtocolReceive) as a device's protocol receive routine.
kova::ErrorCode ComboardProtocolReceive(CDeviceObject* device, CCommunication* stream, void* buffer,
                                        std::uint32_t length, std::uint32_t* received,
                                        std::uint32_t timeoutMs, std::uint32_t interChunkMs);

}  // namespace linkhost
