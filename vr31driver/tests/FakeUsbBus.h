// A USB bus of the test's own: the libusb calls of the link's open are defined here (the
// program's definitions come before the library's), with the devices a test puts on the bus.
// Link the object library into the test program; transfers are not offered.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

struct libusb_context {};
struct libusb_device {
    std::uint16_t vendor;
    std::uint16_t product;
    std::vector<libusb_endpoint_descriptor> endpoints;
    bool opens = true;
};
struct libusb_device_handle {
    libusb_device* device;
};

namespace kova::vr31::testing {

// The devices on the bus, in enumeration order; empty at start.
std::vector<libusb_device>& fakeUsbBus();
// Handles open now, and the device whose interface is claimed (nullptr when none).
int fakeUsbOpenHandles();
libusb_device* fakeUsbClaimed();
void resetFakeUsbBus();

inline libusb_endpoint_descriptor fakeEndpoint(std::uint8_t address, std::uint8_t type) {
    libusb_endpoint_descriptor e{};
    e.bEndpointAddress = address;
    e.bmAttributes = type;
    return e;
}
// The module's pipes: PIPE00 reads (bulk in), PIPE01 writes (bulk out).
inline std::vector<libusb_endpoint_descriptor> fakeModulePipes() {
    return {fakeEndpoint(0x81, LIBUSB_TRANSFER_TYPE_BULK),
            fakeEndpoint(0x02, LIBUSB_TRANSFER_TYPE_BULK)};
}

}  // namespace kova::vr31::testing
