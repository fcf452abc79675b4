// The comboard's sending side: SendTo (spacing, send lock, acknowledgement), the control token
// and its timer, and the control channel's commands (GetBaud, SetBaud, SetLineCtrl).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/Log.h"
#include "linkhost/runtime/trace.h"
#include "linkhost/serial/Comboard.h"
#include "linkhost/serial/ComboardFrame.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

constexpr char kSource[] = "comboard";
constexpr std::uint32_t kInfoLevel = 3;
// The control timer's delay in 100 ns units, relative.
constexpr std::int64_t kControlHoldDue =
    -static_cast<std::int64_t>(CComboard::kControlHoldMs) * 10000;

// The channel character of a command: "0" and a report for channels outside 1 to 35.
char CommandChannel(std::uint32_t channel, const char* command) {
    // Channels 1 to 35 become '1' to '9' and then 'a' to 'z' through ChannelChar, so channel 12
    // gives 'c'. Channel 0 is rejected here, because it is the control channel itself.
    if (channel >= 1 && channel <= 35) return comboard::ChannelChar(channel);
    TraceReport(kSource, __LINE__, "%s error - invalid serial COM%d\r\n", command,
                static_cast<int>(channel));
    // A bad channel still yields a well-formed command, naming channel 0 instead.
    return '0';
}

// Maps each supported rate to its one-character code, from 1200 as '1' up to 19200 as '5'. Any
// other rate is reported and sent as '4', the 9600 code.
char BaudCode(std::uint32_t channel, std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return '1';
        case 2400:
            return '2';
        case 4800:
            return '3';
        case 9600:
            return '4';
        case 19200:
            return '5';
        default:
            TraceReport(kSource, __LINE__, "comboard Set COM%d nBaud - %d error\r\n",
                        static_cast<int>(channel), static_cast<int>(baud));
            return '4';
    }
}

// A line-control digit within [low, high], else the fallback and a report.
char LineDigit(std::int32_t value, std::int32_t low, std::int32_t high, char fallback,
               std::uint32_t channel, const char* what) {
    // For example, dataBits 7 within [5, 8] gives '7', while parity 5 outside [0, 4] gives the
    // fallback '0'. Every caller's bounds keep the result a single decimal digit.
    if (value >= low && value <= high) return static_cast<char>('0' + value);
    TraceReport(kSource, __LINE__, "Comboard Set COM%d %s - %d error\r\n",
                static_cast<int>(channel), what, static_cast<int>(value));
    return fallback;
}

}  // namespace

// RememberSend records every frame before any spacing is applied. Frames that IsAckFrame
// recognises are never delayed by the interval.
ErrorCode CComboard::SendTo(const std::uint8_t* frame, std::uint32_t length, std::uint32_t* written,
                            std::uint32_t timeoutMs) {
    *written = 0;
    RememberSend(frame, length, 0);
    const bool ack = comboard::IsAckFrame(frame, length);
    // Spaced under the send lock, so that frames of several channels keep the interval too.
    CAutoLock lock(m_sendLock);
    const std::uint32_t interval = IntervalTime();
    if (!ack && interval != 0) {
        // For example, with an interval of 50 and the last send 20 ms ago, the sleep is 30 ms; a
        // frame sent 60 ms later does not wait at all.
        const std::uint32_t since = kova::sync::tickCount() - m_lastSendTick;
        if (since < interval) {
            TraceInfo("Sleep: %d\r\n", static_cast<int>(interval - since));
            AlertableSleep(interval - since);
        }
    }
    if (GetTraceLog().GetLevelMask() & CLog::kInfoMaskBit) {
        char header[96];
        std::snprintf(header, sizeof header, "SEND TO SERIAL(%s): %d\r\n",
                      GetName(0, length).c_str(), static_cast<int>(length));
        TraceData(header, frame, length, kInfoLevel);
    }

    // Acknowledgement bytes left over from earlier frames are dropped before writing. The one-byte
    // read below can then only take a byte the reader pushed after this frame went out.
    m_acks.Clear();
    std::uint32_t sent = 0;
    const ErrorCode result = WriteWithReopen(&Endpoint(), frame, length, &sent, timeoutMs);
    if (result != err::kSuccess) {
        TraceReport(kSource, __LINE__, "SendTo error - %d\r\n", static_cast<int>(result));
        return result;
    }
    // Whether and what the board acknowledged is not examined: the wait only paces the line.
    std::uint8_t answer = 0;
    // Waits up to kAckWaitMs for the single byte that ReceiveUnasked writes into m_acks. A
    // time-out here is not treated as an error.
    m_acks.Read(&answer, 1, kAckWaitMs);
    // For an acknowledgement frame the tick is set interval ms into the past. The next frame then
    // measures since as elapsed plus interval, which is at least the interval, so the ack costs it
    // no delay.
    m_lastSendTick = kova::sync::tickCount() - (ack ? interval : 0);
    *written = length;
    return err::kSuccess;
}

// Blocks alertably until the control token is free, then counts a new generation. Timers armed for
// earlier exchanges then no longer match it.
void CComboard::BeginControlExchange(enum ControlState state) {
    AlertableWait(m_controlToken.Handle(), kInfinite);
    CAutoLock lock(m_controlLock);
    ++m_controlGeneration;
    m_controlState.store(state);
}

// Only a change away from a non-idle state hands the token back, so a second call does not signal
// it again.
void CComboard::EndControlExchange() {
    std::int32_t previous;
    {
        CAutoLock lock(m_controlLock);
        previous = m_controlState.exchange(kIdle);
    }
    if (previous != kIdle) m_controlToken.SetEvent();
}

void CComboard::EndControlExchangeOf(std::uint64_t generation) {
    {
        CAutoLock lock(m_controlLock);
        // A timer of an exchange that ended already must not end the next one.
        if (generation != m_controlGeneration || m_controlState.load() == kIdle) return;
        m_controlState.store(kIdle);
    }
    // The token is signalled after the lock is released, just as in EndControlExchange.
    m_controlToken.SetEvent();
}

// Captures the current generation and has the reader thread arm the timer through an APC. If the
// APC cannot be queued, the exchange ends at once rather than keeping the token.
void CComboard::HoldControlForAnswer() {
    std::uint64_t generation;
    {
        CAutoLock lock(m_controlLock);
        generation = m_controlGeneration;
    }
    if (!Worker().QueueAPC([this, generation] { ArmControlTimer(generation); }))
        EndControlExchangeOf(generation);
}

// An existing timer is cancelled before it is set again. A failed cancel is only reported, and the
// set still goes ahead.
void CComboard::ArmControlTimer(std::uint64_t generation) {
    if (!m_controlTimer.valid()) {
        m_controlTimer = kova::sync::WaitableTimer::create(kova::sync::ResetMode::Manual);
        if (!m_controlTimer.valid()) {
            TraceReport(kSource, __LINE__, "CreateWaitableTimer error - %d\r\n",
                        static_cast<int>(kova::lastError()));
            EndControlExchangeOf(generation);
            return;
        }
    } else if (!m_controlTimer.cancel()) {
        TraceReport(kSource, __LINE__, "CancelWaitableTimer error - %d\r\n",
                    static_cast<int>(kova::lastError()));
    }
    // kControlHoldDue is negative, which makes it relative: a 200 ms hold would be -2,000,000
    // hundred-nanosecond units. If arming fails, the timer is closed so the next call creates a
    // fresh one, and the exchange ends now.
    if (!m_controlTimer.set(kControlHoldDue, 0,
                            [this, generation] { EndControlExchangeOf(generation); })) {
        TraceReport(kSource, __LINE__, "SetWaitableTimer error - %d\r\n",
                    static_cast<int>(kova::lastError()));
        m_controlTimer.close();
        EndControlExchangeOf(generation);
    }
}

// Sends a control frame on channel '0' and checks the answer the reader collects in
// m_controlAnswers. It is true only for a complete answer that matches.
bool CComboard::Command(const char* payload, std::uint32_t length, const char* answer,
                        std::uint32_t answerLength) {
    std::uint8_t frame[comboard::kMaxFrame];
    const std::uint32_t size =
        comboard::BuildFrame('0', payload, length, frame, static_cast<std::uint32_t>(sizeof frame));
    // Cleared before sending, so a late answer to an earlier command is not taken as this
    // command's answer.
    m_controlAnswers.Clear();
    std::uint32_t written = 0;
    if (size == 0 || SendTo(frame, size, &written, kCommandSendMs) != err::kSuccess) return false;
    // The answer may come in pieces; all of it within the answer wait.
    char got[8] = {};
    std::uint32_t have = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    while (have < answerLength) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Each Read returns what arrived within the time left, so every pass shrinks both the
        // count still wanted and the remaining wait.
        have += m_controlAnswers.Read(got + have, answerLength - have,
                                      static_cast<std::uint32_t>(left.count()));
    }
    // A "?" in the expected answer stands for any byte (the baud code of GetBaud).
    if (have < answerLength) return false;
    for (std::uint32_t i = 0; i < answerLength; ++i)
        if (answer[i] != '?' && answer[i] != got[i]) return false;
    return true;
}

// Any baud code matches, so true means the board answered for that channel. DoOpen uses this to
// probe for 12, then 10, channels.
bool CComboard::GetBaud(std::uint32_t channel) {
    const char c = CommandChannel(channel, "GetBaud");
    const char payload[] = {'B', c, ',', '?'};
    const char answer[] = {'B', c, ',', '?'};
    return Command(payload, sizeof payload, answer, sizeof answer);
}

bool CComboard::SetBaud(std::uint32_t channel, std::uint32_t baud) {
    const char c = CommandChannel(channel, "SetBaud");
    const char payload[] = {'B', c, ',', BaudCode(channel, baud)};
    // The command succeeds only when the board's answer is the single byte 's'.
    return Command(payload, sizeof payload, "s", 1);
}

bool CComboard::SetLineCtrl(std::uint32_t channel, std::int32_t dataBits, std::int32_t parity,
                            std::int32_t stopBits) {
    const char c = CommandChannel(channel, "SetLineCtrl");
    // For channel 3 with 8 data bits, parity 0 and 1 stop bit, the payload is the 11 bytes
    // F3,1,8,0,1 with no terminator.
    const char payload[] = {'F', c,
                            ',', '1',
                            ',', LineDigit(dataBits, 5, 8, '8', channel, "WordLength"),
                            ',', LineDigit(parity, 0, 4, '0', channel, "Parity"),
                            ',', LineDigit(stopBits, 1, 2, '1', channel, "StopBits")};
    return Command(payload, sizeof payload, "s", 1);
}

}  // namespace linkhost
