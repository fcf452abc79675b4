// The USB bulk pipes of the module link through libusb: the device found by vendor and product
// id, interface 0 claimed, "PIPEnn" names mapped to its bulk endpoints, transfers of at most
// 512 bytes that a stop request cancels. Not the protocol (UsbProtocol).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "link/LinkConfig.h"
#include "link/Transport.h"

namespace kova::vr31 {

// "PIPEnn" -> nn, the index of an endpoint in the interface's descriptor order.
std::optional<unsigned int> pipeIndex(std::string_view pipeName);

// open() and close() run with no transfer in progress (the port's exchange mutex); a stop
// request may come from any thread and cancels the transfer that waits.
class UsbTransport final : public Transport {
  public:
    UsbTransport();
    ~UsbTransport() override;
    UsbTransport(const UsbTransport&) = delete;
    UsbTransport& operator=(const UsbTransport&) = delete;

    bool open(const UsbSettings& settings);
    void close();
    bool isOpen() const;

    bool write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
    // Bulk pipes deliver transfers, not byte counts: exact reads are not offered.
    bool readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs,
                   std::size_t readAlong = 0) override;
    std::optional<std::size_t> readTransfer(std::span<std::uint8_t> bytes,
                                            std::uint32_t timeoutMs) override;

  protected:
    void wakeWaiter() override;

  private:
    struct Device;
    mutable std::mutex deviceMutex_;  // guards device_ against a stop request during open/close
    std::unique_ptr<Device> device_;
};

}  // namespace kova::vr31
