// The one place that turns a link kind into its shared device object: a serial COM port or a
// comboard channel; TCP/IP peers fail here until their device kind exists. Not the devices
// themselves (linkhost/serial, ...), and no logging of the Comm object's own lines.
#pragma once

#include <string>
#include <utility>

#include "linkhost/device/CommConfig.h"
#include "linkhost/device/DeviceObject.h"

namespace linkhost {

// A counted reference to a device object, released when it goes.
class DeviceRef {
  public:
    DeviceRef() = default;
    // Takes over a reference the caller already holds.
    explicit DeviceRef(CDeviceObject* adopted) noexcept : m_device(adopted) {}
    DeviceRef(DeviceRef&& other) noexcept : m_device(std::exchange(other.m_device, nullptr)) {}
    DeviceRef& operator=(DeviceRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_device = std::exchange(other.m_device, nullptr);
        }
        return *this;
    }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    ~DeviceRef() { reset(); }

    // A new reference to `device` (null stays null).
    static DeviceRef Share(CDeviceObject* device) {
        if (device) device->AddRef();
        return DeviceRef(device);
    }
    void reset() noexcept {
        if (auto* d = std::exchange(m_device, nullptr)) d->Release();
    }
    CDeviceObject* release() noexcept { return std::exchange(m_device, nullptr); }
    CDeviceObject* get() const noexcept { return m_device; }
    CDeviceObject* operator->() const noexcept { return m_device; }
    explicit operator bool() const noexcept { return m_device != nullptr; }

  private:
    CDeviceObject* m_device = nullptr;
};

// What the device is made for: a link (the caller's settings) or a default-configuration
// query (a board channel is then asked for at 9600 baud, 8 data bits, no parity, one stop bit).
enum class DevicePurpose { Link, DefaultConfig };

// The shared device of the link kind `kind` described by `info`, with a reference for the
// caller; empty when the kind has no device here or the factory fails. Only the part of `info`
// that belongs to `kind` is read, and text fields only within their bounds.
DeviceRef CreateDevice(CommType kind, const _UCommInfo2& info, DevicePurpose purpose);

// The class name a kind's factory failure is reported with ("CSerial", "CSerialEx",
// "CTcpipComm"); null for kinds without a device.
const char* DeviceClassName(CommType kind);

// The peer address of a TCP/IP link: the text up to its terminator or the end of the field.
std::string IpAddressOf(const tTCPIPInfo& info);

}  // namespace linkhost
