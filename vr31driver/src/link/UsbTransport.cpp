// libusb implementation of the module's USB pipes.
#include "link/UsbTransport.h"

#include <libusb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace kova::vr31 {

namespace {

// Largest bulk transfer in either direction: write() refuses longer data and readTransfer() never
// asks for more than this.
constexpr std::size_t kMaxTransfer = 512;
// The interface claimed by open() and released by ~Device; bulkEndpoint() reads its endpoints from
// the same interface.
constexpr int kInterface = 0;

// These deleters let unique_ptr hand each libusb object to the call that frees it, so every early
// return in open() and bulkEndpoint() releases what was acquired up to that point.
struct ContextDeleter {
    void operator()(libusb_context* c) const { libusb_exit(c); }
};
struct HandleDeleter {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
struct TransferDeleter {
    void operator()(libusb_transfer* t) const { libusb_free_transfer(t); }
};
struct ListDeleter {
    void operator()(libusb_device** l) const { libusb_free_device_list(l, 1); }
};
struct ConfigDeleter {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};

// Takes exactly four hex digits of either case; for example "1a2F" gives 1*4096 + 10*256 + 2*16 +
// 15 = 6703. Any other length, or any non-hex character, gives nullopt.
std::optional<std::uint16_t> hexId(std::string_view id) {
    if (id.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (char c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // A digit counts as itself; a letter is lowered first and counts from 10, so 'F' and 'f'
        // both give 15.
        value = value * 16 +
                static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                          ? c - '0'
                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return static_cast<std::uint16_t>(value);
}

// The endpoint at `index` of interface 0, alternate setting 0, when it is a bulk endpoint of
// the wanted direction.
std::optional<std::uint8_t> bulkEndpoint(libusb_device* device, unsigned int index, bool in) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != 0) return std::nullopt;
    std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    if (config->bNumInterfaces < 1 || config->interface[0].num_altsetting < 1) return std::nullopt;
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    if (index >= alt.bNumEndpoints) return std::nullopt;
    const libusb_endpoint_descriptor& ep = alt.endpoint[index];
    const bool isIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    // The low two bits of bmAttributes hold the transfer type. The address comes back with its
    // direction bit, ready for libusb_fill_bulk_transfer.
    if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK || isIn != in) return std::nullopt;
    return ep.bEndpointAddress;
}

// libusb calls this on completion, error, time-out and cancel alike. The flag it sets is what ends
// the wait loop in transfer().
void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

}  // namespace

// Accepts "PIPE" followed by one or two decimal digits, so "PIPE12" gives 12. The number is an
// index into interface 0's endpoint list, not an endpoint address.
std::optional<unsigned int> pipeIndex(std::string_view pipeName) {
    if (pipeName.size() < 5 || pipeName.size() > 6 || pipeName.substr(0, 4) != "PIPE")
        return std::nullopt;
    unsigned int index = 0;
    for (char c : pipeName.substr(4)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        index = index * 10 + static_cast<unsigned int>(c - '0');
    }
    return index;
}

// Holds everything an open link owns. Destruction releases the interface first, then the members
// in reverse order: the handle closes before the context exits.
struct UsbTransport::Device {
    std::unique_ptr<libusb_context, ContextDeleter> context;
    std::unique_ptr<libusb_device_handle, HandleDeleter> handle;
    std::uint8_t readEndpoint = 0;
    std::uint8_t writeEndpoint = 0;
    // Set only after a successful claim, so a Device dropped by a failed open() releases nothing.
    bool claimed = false;

    ~Device() {
        if (claimed) libusb_release_interface(handle.get(), kInterface);
    }

    // One bulk transfer; a stop request cancels it, and the function returns only once libusb
    // has finished with the buffer.
    std::optional<std::size_t> transfer(std::uint8_t endpoint, std::uint8_t* data,
                                        std::size_t length, std::uint32_t timeoutMs,
                                        const Transport& owner) {
        // `done` lives in this stack frame and `data` belongs to the caller. So once submitted,
        // the function must not return before the callback has run.
        std::unique_ptr<libusb_transfer, TransferDeleter> t(libusb_alloc_transfer(0));
        if (!t || owner.stopRequested()) return std::nullopt;
        int done = 0;
        // libusb reads 0 as "no time-out"; the link's waits always end.
        libusb_fill_bulk_transfer(t.get(), handle.get(), endpoint, data, static_cast<int>(length),
                                  onTransferDone, &done, std::max<std::uint32_t>(timeoutMs, 1));
        // When submission fails the callback never runs, so returning here leaves libusb holding
        // nothing.
        if (libusb_submit_transfer(t.get()) != 0) return std::nullopt;
        bool cancelled = false;
        // Events are handled in slices of at most 100 ms, so the stop flag is checked at least
        // that often; wakeWaiter() can end a slice sooner. Cancel is asked for once, and the loop
        // still waits for the callback.
        while (!done) {
            if (owner.stopRequested() && !cancelled) {
                libusb_cancel_transfer(t.get());
                cancelled = true;
            }
            timeval backstop{0, 100000};
            libusb_handle_events_timeout_completed(context.get(), &backstop, &done);
        }
        // Any status other than completed gives nullopt, whatever actual_length holds.
        if (t->status != LIBUSB_TRANSFER_COMPLETED) return std::nullopt;
        return static_cast<std::size_t>(t->actual_length);
    }
};

UsbTransport::UsbTransport() = default;
UsbTransport::~UsbTransport() {
    close();
}

// The ids and pipe names are checked before libusb is touched. The first matching device that
// opens and has bulk endpoints of the right directions at both indices is claimed. Only then is it
// published under the mutex; any earlier failure frees the partial Device.
bool UsbTransport::open(const UsbSettings& settings) {
    close();
    const auto vendor = hexId(settings.vendorId);
    const auto product = hexId(settings.productId);
    const auto readIndex = pipeIndex(settings.readPipe);
    const auto writeIndex = pipeIndex(settings.writePipe);
    if (!vendor || !product || !readIndex || !writeIndex) return false;

    auto device = std::make_unique<Device>();
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return false;
    device->context.reset(context);

    libusb_device** rawList = nullptr;
    const ssize_t count = libusb_get_device_list(context, &rawList);
    if (count < 0) return false;
    std::unique_ptr<libusb_device*, ListDeleter> list(rawList);
    // The loop ends at the first accepted device, because device->handle becomes non-null.
    for (ssize_t i = 0; i < count && !device->handle; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list.get()[i], &desc) != 0) continue;
        if (desc.idVendor != *vendor || desc.idProduct != *product) continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list.get()[i], &handle) != 0) {
            std::printf("FAILED to open /dev/bus/usb/%03u/%03u\n",
                        libusb_get_bus_number(list.get()[i]),
                        libusb_get_device_address(list.get()[i]));
            continue;
        }
        const auto in = bulkEndpoint(list.get()[i], *readIndex, true);
        const auto out = bulkEndpoint(list.get()[i], *writeIndex, false);
        if (!in || !out) {
            // Another device with the same ids may have the pipes: the search goes on.
            libusb_close(handle);
            continue;
        }
        device->handle.reset(handle);
        device->readEndpoint = *in;
        device->writeEndpoint = *out;
    }
    if (!device->handle) return false;
    // A kernel driver bound to the interface is detached while the claim holds, so it cannot make
    // the claim fail.
    libusb_set_auto_detach_kernel_driver(device->handle.get(), 1);
    if (libusb_claim_interface(device->handle.get(), kInterface) != 0) return false;
    device->claimed = true;
    std::lock_guard lock(deviceMutex_);
    device_ = std::move(device);
    return true;
}

void UsbTransport::close() {
    std::unique_ptr<Device> old;
    // `old` is declared before the lock, so the lock is released before the Device is destroyed.
    // isOpen() and wakeWaiter() stop seeing the link as soon as it is moved out.
    std::lock_guard lock(deviceMutex_);
    old = std::move(device_);
}

bool UsbTransport::isOpen() const {
    std::lock_guard lock(deviceMutex_);
    return static_cast<bool>(device_);
}

void UsbTransport::wakeWaiter() {
    std::lock_guard lock(deviceMutex_);
    // Wakes the context's event handling, so a transfer loop returns from its wait and sees the
    // stop flag.
    if (device_) libusb_interrupt_event_handler(device_->context.get());
}

bool UsbTransport::write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
    if (!device_ || bytes.size() > kMaxTransfer) return false;
    std::uint8_t copy[kMaxTransfer];  // libusb wants a writable buffer
    std::copy(bytes.begin(), bytes.end(), copy);
    const auto sent =
        device_->transfer(device_->writeEndpoint, copy, bytes.size(), timeoutMs, *this);
    return sent && *sent == bytes.size();
}

// The USB link has no exact-count reads: UsbProtocol reads with readTransfer(), and this always
// fails.
bool UsbTransport::readExact(std::span<std::uint8_t>, std::uint32_t, std::size_t) {
    return false;
}

std::optional<std::size_t> UsbTransport::readTransfer(std::span<std::uint8_t> bytes,
                                                      std::uint32_t timeoutMs) {
    if (!device_ || bytes.empty()) return std::nullopt;
    // One transfer: the count returned may be less than bytes.size().
    return device_->transfer(device_->readEndpoint, bytes.data(),
                             std::min(bytes.size(), kMaxTransfer), timeoutMs, *this);
}

}  // namespace kova::vr31
