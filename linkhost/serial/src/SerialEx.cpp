// The comboard channel: the process-wide set of channels, opening a channel (its line settings
// through the control channel), framed writes, reads from the channel buffer, the default
// configuration.
#include "linkhost/serial/SerialEx.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "linkhost/runtime/Map.h"
#include "linkhost/runtime/trace.h"
#include "linkhost/serial/Comboard.h"
#include "linkhost/serial/ComboardFrame.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

constexpr char kSource[] = "comboard";

// Board port and channel number to channel; lists a channel without counting it.
CMap<std::uint32_t, CSerialEx>& Registry() {
    // Created on first call like the serial device map; keys come from KeyOf, so one board port
    // holds many channels.
    static auto* map = new CMap<std::uint32_t, CSerialEx>(17);
    return *map;
}

// Channel in the low 4 bits, port above it: port 3, channel 2 gives (3 << 4) | 2 = 50. Keys stay
// distinct only while channel numbers are below 16.
std::uint32_t KeyOf(std::uint32_t port, std::uint32_t channel) {
    return (port << 4) | channel;
}

}  // namespace

CSerialEx* CSerialEx::CreateInstance(const tComInfo* settings, std::int32_t channel,
                                     std::int32_t baud, std::int32_t dataBits, std::int32_t parity,
                                     std::int32_t stopBits) {
    // Negative channels and channels past kLastChannel are rejected before they reach KeyOf.
    if (settings == nullptr || channel < 0 ||
        channel > static_cast<std::int32_t>(comboard::kLastChannel))
        return nullptr;
    const auto number = static_cast<std::uint32_t>(channel);
    const std::uint32_t key = KeyOf(settings->iComID, number);
    auto& map = Registry();
    CAutoLock lock(map);
    CSerialEx* device = nullptr;
    // An existing channel is returned as it is; the baud and framing arguments of this call are
    // not applied to it.
    if (map.Lookup(key, device)) return device;
    // Each new channel takes a board from CComboard::CreateInstance. It is released here if the
    // channel cannot be made; otherwise the channel's destructor releases it.
    CComboard* board = CComboard::CreateInstance(settings);
    if (board == nullptr) return nullptr;
    device = map.NewItem(0, board, number, baud, dataBits, parity, stopBits);
    if (device == nullptr) {
        board->Release();
        return nullptr;
    }
    if (map.SetAt(key, device) != device) {
        device->Release();
        return nullptr;
    }
    // Attaching comes last, so a channel that failed to enter the map is never attached to the
    // board.
    board->AttachChannel(number, device);
    return device;
}

std::uint32_t CSerialEx::InstanceCount() {
    return Registry().GetCount();
}

CSerialEx::CSerialEx(CComboard* board, std::uint32_t channel, std::int32_t baud,
                     std::int32_t dataBits, std::int32_t parity, std::int32_t stopBits)
    : m_board(board),
      m_channel(channel),
      m_baud(baud),
      m_dataBits(dataBits),
      m_parity(parity),
      m_stopBits(stopBits),
      m_buffer(kChannelBufferSize, true) {
    // The channel buffer built above holds data the board delivered for this channel until DoRead
    // or DoClear takes it.
    SetCommKind(COMM_COMBOARD);
}

CSerialEx::~CSerialEx() {
    // StopWorker runs first, so no worker is running while the channel detaches from the board and
    // drops its board reference.
    StopWorker();
    if (m_board) {
        m_board->DetachChannel(m_channel, this);
        m_board->Release();
    }
}

ErrorCode CSerialEx::Extend(std::int32_t type, const kova::com::VARIANT& in,
                            kova::com::VARIANT* out) {
    if (m_board == nullptr) return err::kOpenFailed;
    return m_board->Extend(type, in, out);
}

// The line settings come from the board's own port; the channel fields are the values given at
// creation, not read back from the board.
bool CSerialEx::GetDefaultConfig(tCommCfg2* config) {
    if (config == nullptr || m_board == nullptr) return false;
    tCommCfg2 line{};
    if (!m_board->GetDefaultConfig(&line)) return false;
    config->eCommType = COMM_COMBOARD;
    config->pcExtern = nullptr;
    tComBoardInfo& info = config->unCommInfo.sComBoardInfo;
    info.iComPort = static_cast<std::int32_t>(m_channel);
    info.iBand = m_baud;
    info.iDataLen = m_dataBits;
    info.iEventFlag = m_parity;
    info.iStopFlag = m_stopBits;
    info.sComInfo = line.unCommInfo.sComInfo;
    return true;
}

// Channel 0 needs only the board open. Other channels set their framing and baud through a control
// exchange, which is ended whether that succeeded or not.
ErrorCode CSerialEx::DoOpen(CRequester* requester) {
    if (m_board == nullptr) return err::kOpenFailed;
    SetDisplayName("COM" + std::to_string(m_board->PortNumber()) + "(" + std::to_string(m_channel) +
                   ")");
    if (!m_board->open(requester)) return err::kOpenFailed;
    if (m_channel == 0) return CDeviceObject::DoOpen(requester);
    m_board->BeginControlExchange(CComboard::kInternalExchange);
    const bool set = m_board->SetLineCtrl(m_channel, m_dataBits, m_parity, m_stopBits) &&
                     m_board->SetBaud(m_channel, static_cast<std::uint32_t>(m_baud));
    ErrorCode result = err::kOpenFailed;
    if (set) result = CDeviceObject::DoOpen(requester);
    m_board->EndControlExchange();
    // A failed channel open undoes the board open it made above, so it leaves no board user
    // behind.
    if (result != err::kSuccess) m_board->close(requester);
    return result;
}

ErrorCode CSerialEx::DoClose(CRequester* requester) {
    if (m_board == nullptr) return err::kOpenFailed;
    m_board->close(requester);
    return CDeviceObject::DoClose(requester);
}

// Only this channel's buffer is emptied; the board's port and the other channels keep their data.
ErrorCode CSerialEx::DoClear(CPacket*) {
    m_buffer.Clear();
    return err::kSuccess;
}

// Splits the data into payloads of at most kMaxPayload, each sent as one frame carrying the
// channel's character. *sent counts payload bytes, not frame bytes, and starts from the caller's
// value. If kMaxPayload were 100, a length of 250 would go as frames of 100, 100 and 50, and a
// failure on the third would leave *sent at 200.
ErrorCode CSerialEx::SendFrames(const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                                std::uint32_t timeoutMs) {
    const char channel = comboard::ChannelChar(m_channel);
    std::uint8_t frame[comboard::kMaxFrame];
    while (*sent < length) {
        const std::uint32_t piece = std::min(length - *sent, comboard::kMaxPayload);
        const std::uint32_t size = comboard::BuildFrame(channel, data + *sent, piece, frame,
                                                        static_cast<std::uint32_t>(sizeof frame));
        // BuildFrame gives 0 when the frame cannot be built; the piece length is traced and the
        // write stops with an invalid parameter.
        if (size == 0) {
            TraceReport(kSource, __LINE__, "send Length: %d\r\n", static_cast<int>(piece));
            return err::kInvalidParameter;
        }
        std::uint32_t written = 0;
        const ErrorCode result = m_board->SendTo(frame, size, &written, timeoutMs);
        if (result != err::kSuccess) return result;
        *sent += piece;
    }
    return err::kSuccess;
}

ErrorCode CSerialEx::DoWrite(CPacket* request) {
    if (m_board == nullptr) return err::kOpenFailed;
    // A write on the control channel opens a client exchange. On success the board holds control
    // for the answer; on failure the exchange ends at once.
    const bool control = m_channel == 0;
    if (control) m_board->BeginControlExchange(CComboard::kClientExchange);
    request->m_transferred = 0;
    const ErrorCode result = SendFrames(request->m_workBuffer, request->m_length,
                                        &request->m_transferred, request->m_timeout);
    if (control) {
        if (result == err::kSuccess)
            m_board->HoldControlForAnswer();
        else
            m_board->EndControlExchange();
    }
    return result;
}

ErrorCode CSerialEx::DoRead(CPacket* request) {
    if (m_board == nullptr) return err::kOpenFailed;
    // The first wait is never below kMinReadWaitMs, even for a request time-out of 0.
    const std::uint32_t firstWait = std::max(request->m_timeout, kMinReadWaitMs);
    const CancelFlag* cancel = request::CancelFlagOf(*request);
    std::uint32_t total =
        m_buffer.Read(request->m_workBuffer, request->m_length, firstWait, cancel);
    // Unless waitForReadTimeout is set, a read that got something keeps collecting while more
    // arrives within the board's inter-chunk gap. It stops at the first empty gap or when the
    // request is full.
    if (total != 0 && GetSerialOptions().waitForReadTimeout.load() == 0) {
        while (total < request->m_length) {
            const std::uint32_t got =
                m_buffer.Read(request->m_workBuffer + total, request->m_length - total,
                              m_board->InterChunkTimeout(), cancel);
            if (got == 0) break;
            total += got;
        }
    }
    request->m_transferred = total;
    // Nothing within the first wait is reported as a time-out, not as an empty success.
    return total != 0 ? err::kSuccess : err::kTimeout;
}

// Data a listener takes is not buffered; with no listeners, or when DispatchData returns false, it
// goes to the channel buffer for DoRead.
void CSerialEx::OnBoardData(const std::uint8_t* payload, std::uint32_t length) {
    // Without listeners the device lock is not needed: an open of this channel holds it while
    // it waits for the board's reader, which must not wait for it in turn.
    if (ListenerCount() != 0 && DispatchData(payload, length)) return;
    m_buffer.Write(payload, length);
}

}  // namespace linkhost
