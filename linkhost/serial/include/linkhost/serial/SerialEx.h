// CSerialEx: one channel (0 to 12) of a comboard, the device object of a COMM_COMBOARD link. Its
// writes go out as frames of at most 248 payload bytes through the board; its reads take what the
// board's reader thread kept in the channel buffer (at least 3000 ms for the first byte); its line
// settings are set by control commands when it opens. Channel 0 is the board's control channel:
// a client's frame on it holds the control token until the board answers or 3 seconds pass.
// One channel per (board port, channel number) in the process. Not the board (Comboard.h).
//
// Thread-safe as CDeviceObject. The board reference and the settings are fixed at creation; the
// channel buffer has one writer (the board's reader thread) and any number of readers.
#pragma once

#include <cstdint>

#include "kova/error.h"
#include "linkhost/device/DeviceObject.h"
#include "linkhost/runtime/RingBuffer.h"

namespace linkhost {

class CComboard;

class CSerialEx : public CDeviceObject {
  public:
    static constexpr std::uint32_t kMinReadWaitMs = 3000;
    static constexpr std::uint32_t kChannelBufferSize = 4096;

    // The channel of the board on PC port settings->iComID with a reference for the caller: the
    // existing one (its settings kept) or a new one with these. Null for a channel outside 0 to
    // 12, a null record or without memory.
    static CSerialEx* CreateInstance(const tComInfo* settings, std::int32_t channel,
                                     std::int32_t baud, std::int32_t dataBits, std::int32_t parity,
                                     std::int32_t stopBits);
    // Channels alive in the process.
    static std::uint32_t InstanceCount();

    // Takes over the caller's reference to the board.
    CSerialEx(CComboard* board, std::uint32_t channel, std::int32_t baud, std::int32_t dataBits,
              std::int32_t parity, std::int32_t stopBits);
    ~CSerialEx() override;

    const char* GetClassName() const override { return "CSerialEx"; }
    // Forwarded to the board's PC port; 110 without a board.
    kova::ErrorCode Extend(std::int32_t type, const kova::com::VARIANT& in,
                           kova::com::VARIANT* out) override;
    // The channel's settings and the PC port's default line.
    bool GetDefaultConfig(tCommCfg2* config) override;
    kova::ErrorCode DoOpen(CRequester* requester) override;
    kova::ErrorCode DoClose(CRequester* requester) override;
    kova::ErrorCode DoClear(CPacket* request) override;
    kova::ErrorCode DoWrite(CPacket* request) override;
    kova::ErrorCode DoRead(CPacket* request) override;

    // A payload the board received for this channel: to the listeners, else to the buffer.
    void OnBoardData(const std::uint8_t* payload, std::uint32_t length);

    std::uint32_t Channel() const { return m_channel; }
    CComboard* Board() const { return m_board; }
    RingBuffer& ChannelBuffer() { return m_buffer; }

  private:
    // Writes `length` bytes as frames; *sent grows frame by frame.
    kova::ErrorCode SendFrames(const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                               std::uint32_t timeoutMs);

    CComboard* const m_board;  // counted
    const std::uint32_t m_channel;
    const std::int32_t m_baud;
    const std::int32_t m_dataBits;
    const std::int32_t m_parity;
    const std::int32_t m_stopBits;
    RingBuffer m_buffer;
};

}  // namespace linkhost
