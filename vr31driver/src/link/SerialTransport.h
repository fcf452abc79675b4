// The serial line under the module protocol: "\\.\COMn" opened with the module's line settings
// and time-outs; writes purge both directions first. Not the protocol (SerialProtocol).
#pragma once

#include <memory>
#include <mutex>

#include "link/LinkConfig.h"
#include "link/Transport.h"

namespace kova::vr31 {

// open() and close() are called with no exchange running (the port holds its exchange mutex
// around them); requestStop() may come from any thread at any time.
class SerialTransport final : public Transport {
  public:
    SerialTransport();
    ~SerialTransport() override;
    SerialTransport(const SerialTransport&) = delete;
    SerialTransport& operator=(const SerialTransport&) = delete;

    // Opens the line: binary mode, no parity checking, no hardware flow control, DTR off,
    // 8 data bits, one stop bit, the given rate and parity. Closes an earlier line first.
    bool open(const SerialSettings& settings);
    void close();
    bool isOpen() const;

    bool write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
    bool readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs) override;
    // What is waiting in the input queue, at most bytes.size() (and 2048); fails when nothing is.
    std::optional<std::size_t> readTransfer(std::span<std::uint8_t> bytes,
                                            std::uint32_t timeoutMs) override;

  protected:
    void wakeWaiter() override;

  private:
    struct Line;
    mutable std::mutex lineMutex_;  // guards line_ against a stop request during open/close
    std::unique_ptr<Line> line_;
};

}  // namespace kova::vr31
