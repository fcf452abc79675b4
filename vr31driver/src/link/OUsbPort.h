// The USB port of the module link (one per process): the device's ids, pipe names and interface
// class, and the transfer protocol over a UsbTransport.
#pragma once

#include "link/LinkConfig.h"
#include "link/OLinkPort.h"
#include "link/UsbProtocol.h"
#include "link/UsbTransport.h"

namespace kova::vr31 {

class OUsbPort final : public OLinkPort {
  public:
    OUsbPort() : protocol_(transport_) {}
    ~OUsbPort() override { close(); }

    bool open(const UsbSettings& settings);
    void close() override;
    bool isOpen() const override { return transport_.isOpen(); }
    UsbSettings settings() const;

  protected:
    Transport& transport() override { return transport_; }
    Protocol& protocol() override { return protocol_; }

  private:
    UsbTransport transport_;
    UsbProtocol protocol_;
    mutable std::mutex settingsMutex_;  // guards settings_
    // The interface class GUID is kept with the rest: libusb on Linux has no device-interface
    // classes to match it against (see docs/vr31driver.md).
    UsbSettings settings_;
};

}  // namespace kova::vr31
