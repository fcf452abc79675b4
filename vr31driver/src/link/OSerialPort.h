// The serial port of the module link (one per process): the line settings and the serial
// protocol over a SerialTransport.
#pragma once

#include "link/LinkConfig.h"
#include "link/OLinkPort.h"
#include "link/SerialProtocol.h"
#include "link/SerialTransport.h"

namespace kova::vr31 {

class OSerialPort final : public OLinkPort {
  public:
    OSerialPort() : protocol_(transport_) {}
    ~OSerialPort() override { close(); }

    // Closes an earlier line, then opens "\\.\COMn" with these settings; false on failure.
    bool open(const SerialSettings& settings);
    void close() override;
    bool isOpen() const override { return transport_.isOpen(); }
    // The settings of the last open (the port's defaults before any).
    SerialSettings settings() const;

  protected:
    Transport& transport() override { return transport_; }
    Protocol& protocol() override { return protocol_; }

  private:
    SerialTransport transport_;
    SerialProtocol protocol_;
    mutable std::mutex settingsMutex_;  // guards settings_
    SerialSettings settings_;
};

}  // namespace kova::vr31
