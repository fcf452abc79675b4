// The libusb calls of the open on the test's own bus.
#include "FakeUsbBus.h"

namespace {

// Handles, gList and gClaimed point into this vector, so devices must not be added while any of
// them is in use.
std::vector<libusb_device> gBus;
// This is the null-terminated array that libusb_get_device_list hands out. It is rebuilt on each
// call, which is why freeing the list does nothing.
std::vector<libusb_device*> gList;
libusb_context gContext;
// Counts handles opened and not yet closed, so a test can check that every open was matched by a
// close. resetFakeUsbBus leaves it unchanged.
int gOpenHandles = 0;
libusb_device* gClaimed = nullptr;

}  // namespace

namespace kova::vr31::testing {

std::vector<libusb_device>& fakeUsbBus() {
    return gBus;
}
int fakeUsbOpenHandles() {
    return gOpenHandles;
}
libusb_device* fakeUsbClaimed() {
    return gClaimed;
}
void resetFakeUsbBus() {
    gBus.clear();
    gClaimed = nullptr;
}

}  // namespace kova::vr31::testing

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context) {
    *context = &gContext;
    return 0;
}
void LIBUSB_CALL libusb_exit(libusb_context*) {}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    gList.clear();
    for (auto& d : gBus) gList.push_back(&d);
    gList.push_back(nullptr);
    *list = gList.data();
    // The count excludes the terminating nullptr.
    return static_cast<ssize_t>(gBus.size());
}
void LIBUSB_CALL libusb_free_device_list(libusb_device**, int) {}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device,
                                             libusb_device_descriptor* descriptor) {
    *descriptor = {};
    descriptor->idVendor = device->vendor;
    descriptor->idProduct = device->product;
    return 0;
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    // A device with opens cleared refuses with LIBUSB_ERROR_ACCESS, and the open-handle count
    // stays unchanged.
    if (!device->opens) return LIBUSB_ERROR_ACCESS;
    *handle = new libusb_device_handle{device};
    ++gOpenHandles;
    return 0;
}
void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    delete handle;
    --gOpenHandles;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) {
    return 1;
}
uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device) {
    // The address is the device's index plus one: the first device is 1 and the third is 3, all on
    // bus 1.
    return static_cast<uint8_t>(device - gBus.data() + 1);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* device,
                                                    libusb_config_descriptor** config) {
    // One interface with one alternate setting is built, whose endpoints point straight into the
    // device's own vector. libusb_free_config_descriptor deletes exactly these three allocations.
    auto* alt = new libusb_interface_descriptor{};
    alt->bNumEndpoints = static_cast<uint8_t>(device->endpoints.size());
    alt->endpoint = device->endpoints.data();
    auto* interface = new libusb_interface{};
    interface->altsetting = alt;
    interface->num_altsetting = 1;
    auto* c = new libusb_config_descriptor{};
    c->bNumInterfaces = 1;
    c->interface = interface;
    *config = c;
    return 0;
}
void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config) {
    delete config->interface->altsetting;
    delete config->interface;
    delete config;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return 0;
}
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int) {
    gClaimed = handle->device;
    return 0;
}
int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) {
    // The claim is cleared whichever handle releases it.
    gClaimed = nullptr;
    return 0;
}

}  // extern "C"
