// The process-wide module link: the selector of the link kind with the serial and the USB port,
// opened from Setting.ini. Every exchange of the command methods is routed through it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "link/LinkConfig.h"
#include "link/OSerialPort.h"
#include "link/OUsbPort.h"

namespace kova::vr31 {

class OModuleLink {
  public:
    using SettingsFactory = std::function<std::unique_ptr<SettingsSource>()>;

    explicit OModuleLink(SettingsFactory settings);
    OModuleLink(const OModuleLink&) = delete;
    OModuleLink& operator=(const OModuleLink&) = delete;

    // The link of the process, reading Setting.ini beside the running executable. It lives from
    // the first use to the end of the process (or the unloading of the library).
    static OModuleLink& process();

    // Reads the settings of `kind` (0: COMMTYPE) and opens that link; a non-zero baud replaces
    // ComBaud of a serial link. 0 or 1; a settings failure is also reported as a message.
    int open(int kind, unsigned long baud);
    // Opens the serial link with explicit settings, without Setting.ini.
    int openSerial(const SerialSettings& settings);
    int openUsb(const UsbSettings& settings);
    void close();
    int kind() const noexcept { return kind_.load(); }

    int exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count);
    int exchangeLong(const Request& request, std::span<std::uint8_t> buffer, std::size_t& count);
    int exchangeDownload(const Request& request, std::span<std::uint8_t> out, std::size_t& count);
    int waitXonXoff(std::uint32_t timeoutMs);
    void stopWait();

    OSerialPort& serialPort() { return serial_; }
    OUsbPort& usbPort() { return usb_; }

  private:
    OLinkPort& current();

    SettingsFactory settings_;
    std::atomic<int> kind_{kLinkSerial};
    OSerialPort serial_;
    OUsbPort usb_;
};

// Setting.ini beside the running executable.
std::filesystem::path settingsFilePath();

}  // namespace kova::vr31
