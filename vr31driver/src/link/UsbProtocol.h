// The module protocol on bulk transfers (the USB link): every read is one transfer of at most
// 512 bytes; the reply is accumulated until it is complete. Downloads are not offered here.
#pragma once

#include "link/Protocol.h"

namespace kova::vr31 {

class UsbProtocol final : public Protocol {
  public:
    static constexpr std::size_t kMaxTransfer = 512;

    explicit UsbProtocol(Transport& transport) : t_(transport) {}

    int exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count) override;
    int exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                     std::size_t& count) override;
    int waitXonXoff(std::uint32_t timeoutMs) override;
    int exchangeDownload(const Request& request, std::span<std::uint8_t> out,
                         std::size_t& count) override;

  private:
    int handshake(const Request& request);
    // Accumulates transfers into `buffer` until a frame is complete or the command time-out has
    // run out since the start of the phase; `received` is the byte count.
    int receiveReply(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                     std::size_t& received);
    // Handshake, reply and envelope check; the payload's place in `buffer`.
    int run(const Request& request, std::span<std::uint8_t> buffer, ReplyView& reply);

    Transport& t_;
};

}  // namespace kova::vr31
