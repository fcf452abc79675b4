// The comboard's receiving side: the frame reader on the PC line (ProtocolReceive) and the
// reader thread's receive step (ReadComm), which routes acknowledgements, control answers and
// channel payloads.
#include "linkhost/runtime/trace.h"
#include "linkhost/serial/Comboard.h"
#include "linkhost/serial/ComboardFrame.h"
#include "linkhost/serial/SerialEx.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

constexpr char kSource[] = "comboard";
constexpr std::uint32_t kErrorLevel = 1;
// The pipe number given to TraceReceive for reads that no request asked for.
constexpr std::int32_t kUnaskedPipe = -1;

// The endpoint's stream read, without flags.
class StreamSource : public comboard::ByteSource {
  public:
    // Adapts the endpoint to the frame reader's ByteSource, always passing flags 0 and no cancel
    // flag.
    explicit StreamSource(CCommunication& stream) : m_stream(stream) {}
    ErrorCode Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got,
                   std::uint32_t timeoutMs) override {
        return m_stream.StreamRead(buffer, length, got, timeoutMs, 0, nullptr);
    }

  private:
    CCommunication& m_stream;
};

// The frame reader calls this with the bytes it reports; they are traced with their count at error
// level.
void ReportStray(void*, const std::uint8_t* bytes, std::uint32_t count) {
    char header[64];
    std::snprintf(header, sizeof header, "ProtocolReceive error: %d\r\n", static_cast<int>(count));
    TraceData(header, bytes, count, kErrorLevel);
}

}  // namespace

// CComboard's constructor installs this as the protocol receive step. A device that is not a
// comboard, or any null pointer, gives kInvalidParameter.
ErrorCode ComboardProtocolReceive(CDeviceObject* device, CCommunication* stream, void* buffer,
                                  std::uint32_t length, std::uint32_t* received,
                                  std::uint32_t timeoutMs, std::uint32_t interChunkMs) {
    auto* board = dynamic_cast<CComboard*>(device);
    if (board == nullptr || stream == nullptr || buffer == nullptr || received == nullptr)
        return err::kInvalidParameter;
    return board->ReadFrame(stream, static_cast<std::uint8_t*>(buffer), length, received, timeoutMs,
                            interChunkMs);
}

// m_reader keeps bytes between calls, which is why RunOnce checks HasPending; a call may finish a
// frame begun by an earlier one.
ErrorCode CComboard::ReadFrame(CCommunication* stream, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t* received, std::uint32_t firstMs,
                               std::uint32_t intervalMs) {
    StreamSource source(*stream);
    return m_reader.Receive(source, buffer, size, received, firstMs, intervalMs, &ReportStray,
                            nullptr);
}

ErrorCode CComboard::ReceiveUnasked(std::uint32_t* received, std::uint32_t timeoutMs) {
    *received = 0;
    std::uint8_t frame[kReceiveBlock];
    std::uint32_t length = 0;
    const ErrorCode result =
        ReadFrame(&Endpoint(), frame, kReceiveBlock, &length, timeoutMs, InterChunkTimeout());
    if (result != err::kSuccess) {
        TraceReceive("recv", result, frame, length, kUnaskedPipe);
        TraceReport(kSource, __LINE__, "ReadComm error - Length(%d)\r\n", static_cast<int>(length));
        return result;
    }
    *received = length;
    // A one-byte result is an acknowledgement. It goes into m_acks, where SendTo waits for it.
    if (length == 1) {
        m_acks.Write(frame, 1);
        TraceReceive("recv", err::kSuccess, frame, 1, kUnaskedPipe);
        return err::kSuccess;
    }
    TraceReceive("recv", err::kSuccess, frame, length, kUnaskedPipe);
    const std::uint8_t channel = comboard::DecodeChannel(frame[2]);
    // A channel beyond kLastChannel is reported and the frame dropped, but the read itself still
    // returns success.
    if (channel > comboard::kLastChannel) {
        TraceReport(kSource, __LINE__, "ReadComm error - nPort(%d)\r\n", static_cast<int>(channel));
        return err::kSuccess;
    }
    const std::uint8_t* payload = frame + comboard::kHeaderSize;
    const std::uint32_t payloadLength = length - comboard::kOverhead;
    // Answers on channel 0 go to Command's buffer only during an internal exchange. Otherwise the
    // answer cancels the hold timer, ends the client's exchange, and is delivered to channel 0's
    // attached device like any other payload.
    if (channel == 0) {
        if (GetControlState() == kInternalExchange) {
            m_controlAnswers.Write(payload, payloadLength);
            return err::kSuccess;
        }
        // The board's answer ends a client's exchange on the control channel.
        if (m_controlTimer.valid() && !m_controlTimer.cancel())
            TraceReport(kSource, __LINE__, "CancelWaitableTimer error - %d\r\n",
                        static_cast<int>(kova::lastError()));
        EndControlExchange();
    }
    Deliver(channel, payload, payloadLength);
    return err::kSuccess;
}

}  // namespace linkhost
