// The module protocol on a byte stream (the serial link): exact-count reads with the time-outs,
// attempts and sleeps of the serial handshake, and the CRC-framed download exchange.
#pragma once

#include "link/Protocol.h"

namespace kova::vr31 {

class SerialProtocol final : public Protocol {
  public:
    explicit SerialProtocol(Transport& transport) : t_(transport) {}

    int exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count) override;
    int exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                     std::size_t& count) override;
    int waitXonXoff(std::uint32_t timeoutMs) override;
    int exchangeDownload(const Request& request, std::span<std::uint8_t> out,
                         std::size_t& count) override;

  private:
    // Request, acknowledgement and enquiry: up to 3 attempts whose time-out starts at
    // firstTimeoutMs and grows by 250 ms. ackTimeoutMs 0 reads the acknowledgement with the
    // attempt time-out.
    int handshake(std::span<const std::uint8_t> frame, std::uint32_t firstTimeoutMs,
                  std::uint32_t ackTimeoutMs);
    // Reads DLE STX (or DLE DC1/DC3) with the command time-out.
    int readReplyStart(std::uint32_t timeoutMs);
    bool awaitDc2(std::uint32_t timeoutMs);
    int readDownloadAnswer(const Request& request, std::span<std::uint8_t> out, std::size_t& count);

    Transport& t_;
};

}  // namespace kova::vr31
