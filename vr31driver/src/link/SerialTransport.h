// The serial line under the module protocol: "\\.\COMn" opened with the module's line settings
// and time-outs; writes purge both directions first; a read may take along the bytes its caller
// allows. Not the protocol (SerialProtocol).
#pragma once

#include <array>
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
    bool writeAfterAnswer(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
    bool readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs,
                   std::size_t readAlong = 0) override;
    // What is waiting in the input queue, at most bytes.size() (and 2048); fails when nothing is.
    std::optional<std::size_t> readTransfer(std::span<std::uint8_t> bytes,
                                            std::uint32_t timeoutMs) override;

  protected:
    void wakeWaiter() override;

  private:
    struct Line;
    // Takes what the line holds now, at least one byte and at most `most`, within `timeoutMs`;
    // false when nothing came. Only with the read-ahead empty.
    bool refill(std::size_t most, std::uint32_t timeoutMs);
    // Drops the unread input (what was read ahead, and the line's own queue when `purgeLine`)
    // and sends the bytes.
    bool send(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs, bool purgeLine);

    mutable std::mutex lineMutex_;  // guards line_ against a stop request during open/close
    std::unique_ptr<Line> line_;
    // Bytes taken from the line ahead of the protocol's reads, so that a frame read in pieces
    // costs fewer system calls. Only what the reader allows is taken (the rest of the frame
    // being read, or everything behind an answer): what follows a frame stays on the line for
    // the next wait or the next program that opens the port. Part of the input queue: the purge
    // before each write empties it as well. Used by one exchange at a time (the port serialises
    // them).
    std::array<std::uint8_t, 2048> ahead_{};
    std::size_t aheadBegin_ = 0;
    std::size_t aheadEnd_ = 0;
    // The last read from the line asked for more than it got, so it took all the line held.
    bool lineEmptied_ = false;
};

}  // namespace kova::vr31
