// Opening, closing and routing of the process-wide module link.
#include "link/OModuleLink.h"

#include "kova/fs.h"
#include "kova/sync/sync.h"
#include "link/Message.h"
#include "link/ProfileSettings.h"

namespace kova::vr31 {

std::filesystem::path settingsFilePath() {
    return kova::fs::moduleDirectory() / "Setting.ini";
}

OModuleLink::OModuleLink(SettingsFactory settings) : settings_(std::move(settings)) {}

// Built on the first call as a function-local static. The factory makes a new ProfileSettings on
// every open, so each open reads Setting.ini afresh.
OModuleLink& OModuleLink::process() {
    static OModuleLink link([] { return std::make_unique<ProfileSettings>(settingsFilePath()); });
    return link;
}

int OModuleLink::open(int kind, unsigned long baud) {
    const auto source = settings_();
    auto read = readLinkConfig(*source, kind);
    // An absent COMMTYPE still switches routing to the serial port, even though the open then
    // fails.
    if (read.kindMissing) kind_ = kLinkSerial;
    if (!read.config) {
        reportMessage(kSettingsFailedText);
        return kFail;
    }
    if (read.config->kind == kLinkUsb) return openUsb(read.config->usb);
    // The baud override applies only to the serial link; a USB link returns before it.
    if (baud != 0) read.config->serial.baud = baud;
    return openSerial(read.config->serial);
}

int OModuleLink::openSerial(const SerialSettings& settings) {
    // The other port is closed first, so at most one is open. kind_ is set before the open, so
    // routing switches even when the open fails.
    usb_.close();
    kind_ = kLinkSerial;
    return serial_.open(settings) ? kOk : kFail;
}

int OModuleLink::openUsb(const UsbSettings& settings) {
    serial_.close();
    kind_ = kLinkUsb;
    return usb_.open(settings) ? kOk : kFail;
}

void OModuleLink::close() {
    // Closing the USB link also turns the selector back to serial.
    if (kind_ == kLinkUsb) {
        usb_.close();
        kind_ = kLinkSerial;
    } else {
        serial_.close();
    }
}

// Reads kind_ on every call, so an open on another thread can change which port the next exchange
// uses.
OLinkPort& OModuleLink::current() {
    if (kind_ == kLinkUsb) return usb_;
    return serial_;
}

int OModuleLink::exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count) {
    return current().exchange(request, out, count);
}

int OModuleLink::exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                              std::size_t& count) {
    return current().exchangeLong(request, buffer, count);
}

int OModuleLink::exchangeDownload(const Request& request, std::span<std::uint8_t> out,
                                  std::size_t& count) {
    return current().exchangeDownload(request, out, count);
}

int OModuleLink::waitXonXoff(std::uint32_t timeoutMs) {
    return current().waitXonXoff(timeoutMs);
}

void OModuleLink::stopWait() {
    current().stopWait();
}

}  // namespace kova::vr31
