// The comboard device: the process-wide map of boards, opening the PC line (19200 8N1) with its
// reader thread and the channel-count probe, closing it, and the channel table.
#include "linkhost/serial/Comboard.h"

#include <algorithm>

#include "linkhost/runtime/Map.h"
#include "linkhost/serial/SerialEx.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

// PC port number to board; like the serial map it lists a board without counting it.
CMap<std::uint32_t, CComboard>& Registry() {
    static auto* map = new CMap<std::uint32_t, CComboard>(17);
    return *map;
}

tComInfo BoardLine(const tComInfo& settings) {
    tComInfo line = settings;
    line.BaudRate = CComboard::kBaudRate;
    line.ByteSize = 8;
    line.Parity = 0;
    line.StopBits = 0;
    return line;
}

}  // namespace

CComboard* CComboard::CreateInstance(const tComInfo* settings) {
    if (settings == nullptr) return nullptr;
    auto& map = Registry();
    const std::uint32_t port = settings->iComID;
    CAutoLock lock(map);
    CComboard* board = nullptr;
    if (map.Lookup(port, board)) return board;
    board = map.NewItem(0, *settings);
    if (board == nullptr) return nullptr;
    if (map.SetAt(port, board) != board) {
        board->Release();
        return nullptr;
    }
    return board;
}

std::uint32_t CComboard::InstanceCount() {
    return Registry().GetCount();
}

CComboard::CComboard(const tComInfo& settings)
    : CSerial(BoardLine(settings)),
      m_controlAnswers(256, true),
      m_acks(256, true),
      m_controlToken(true, false),
      m_lastSendTick(kova::sync::tickCount()) {
    m_protocolReceive = &ComboardProtocolReceive;
}

CComboard::~CComboard() {
    // The reader runs this object's receive step: it ends before any member goes.
    StopWorker();
    if (m_controlTimer.valid()) m_controlTimer.cancel();
}

bool CComboard::OnWorker() {
    return Worker().GetState() != CThread::kNotStarted &&
           Worker().GetThreadId() == kova::sync::currentThreadId();
}

ErrorCode CComboard::ExecOpen(CPacket* request) {
    CAutoLock line(m_lineLock);
    return CSerial::ExecOpen(request);
}

ErrorCode CComboard::ExecClose(CPacket* request) {
    CAutoLock line(m_lineLock);
    const ErrorCode result = CSerial::ExecClose(request);
    if (m_stopWorker.exchange(false)) {
        Worker().Stop(kInfinite);
        // No reader any more: a client exchange can no longer be answered.
        if (m_controlTimer.valid()) m_controlTimer.cancel();
        if (GetControlState() == kClientExchange) EndControlExchange();
    }
    return result;
}

ErrorCode CComboard::DoOpen(CRequester* requester) {
    const ErrorCode result = CSerial::DoOpen(requester);
    // A reopen after a lost line (possibly on the reader itself) keeps the reader and the count.
    if (result != err::kSuccess || m_workerUse || OnWorker()) return result;
    m_workerUse = true;
    m_reader.Clear();
    Worker().Start();
    BeginControlExchange(kInternalExchange);
    std::uint32_t channels = 8;
    if (GetBaud(12))
        channels = 12;
    else if (GetBaud(10))
        channels = 10;
    m_channelCount.store(channels);
    m_intervalLimit.store(channels == 10 ? kTenChannelIntervalLimit : kIntervalLimit);
    EndControlExchange();
    return result;
}

ErrorCode CComboard::DoClose(CRequester* requester) {
    // The last user's close ends the reader (after the device lock: ExecClose); a reopen keeps it.
    if (Users() == 0 && m_workerUse) {
        m_workerUse = false;
        m_stopWorker.store(true);
    }
    return CSerial::DoClose(requester);
}

bool CComboard::RunOnce() {
    // Bytes the frame reader looked at but has not used yet are not in the driver any more.
    if (m_reader.HasPending() && !LineLost()) {
        std::uint32_t received = 0;
        ReceiveUnasked(&received, 0);
        return StopRequested();
    }
    return CSerial::RunOnce();
}

std::uint32_t CComboard::IntervalTime() const {
    return std::min(GetSerialOptions().boardIntervalTime.load(), m_intervalLimit.load());
}

void CComboard::AttachChannel(std::uint32_t channel, CSerialEx* device) {
    if (channel >= kChannelSlots) return;
    CAutoLock lock(m_channelLock);
    m_channels[channel] = device;
}

void CComboard::DetachChannel(std::uint32_t channel, CSerialEx* device) {
    if (channel >= kChannelSlots) return;
    CAutoLock lock(m_channelLock);
    if (m_channels[channel] == device) m_channels[channel] = nullptr;
}

void CComboard::Deliver(std::uint32_t channel, const std::uint8_t* payload, std::uint32_t length) {
    CSerialEx* device = nullptr;
    {
        CAutoLock lock(m_channelLock);
        device = m_channels[channel];
        // A channel whose last reference is going is no longer there.
        if (device && !block::TryAddRef(static_cast<BlockElement*>(device)->Block()))
            device = nullptr;
    }
    if (device == nullptr) return;
    device->OnBoardData(payload, length);
    device->Release();
}

}  // namespace linkhost
