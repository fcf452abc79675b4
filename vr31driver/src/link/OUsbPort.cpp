// Opening and closing the USB port of the module link.
#include "link/OUsbPort.h"

namespace kova::vr31 {

bool OUsbPort::open(const UsbSettings& settings) {
    auto lock = quiesce();
    {
        std::lock_guard guard(settingsMutex_);
        settings_ = settings;
    }
    return transport_.open(settings);
}

void OUsbPort::close() {
    auto lock = quiesce();
    transport_.close();
}

UsbSettings OUsbPort::settings() const {
    std::lock_guard guard(settingsMutex_);
    return settings_;
}

}  // namespace kova::vr31
