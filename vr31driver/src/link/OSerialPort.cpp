// Opening and closing the serial port of the module link.
#include "link/OSerialPort.h"

namespace kova::vr31 {

bool OSerialPort::open(const SerialSettings& settings) {
    auto lock = quiesce();
    {
        std::lock_guard guard(settingsMutex_);
        settings_ = settings;
    }
    return transport_.open(settings);
}

void OSerialPort::close() {
    auto lock = quiesce();
    transport_.close();
}

SerialSettings OSerialPort::settings() const {
    std::lock_guard guard(settingsMutex_);
    return settings_;
}

}  // namespace kova::vr31
