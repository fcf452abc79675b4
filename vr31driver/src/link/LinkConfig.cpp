// Reading and checking the [VR31] and [VR31USB] settings.
#include "link/LinkConfig.h"

#include <cctype>

namespace kova::vr31 {

namespace {

// The section of the serial keys; COMMTYPE is read from it too.
constexpr std::string_view kSerialSection = "VR31";
constexpr std::string_view kUsbSection = "VR31USB";
constexpr std::string_view kNil = "NIL";
// The default handed to getInt, so a key stored as -1 cannot be told from an absent one.
constexpr int kMissing = -1;

// Reads exactly `digits` hexadecimal characters of either case starting at `pos`; nullopt when
// they run past the end or any is not a hex digit. For example, "0471" gives 0x471 (1137). With at
// most 8 digits the value always fits in 32 bits.
std::optional<std::uint32_t> hexAt(std::string_view text, std::size_t pos, std::size_t digits) {
    if (pos + digits > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(pos, digits)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // A letter counts from 10 after lowering, so 'B' gives 'b' - 'a' + 10 = 11.
        const int d = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// All three keys must be present. Their ranges are not checked here.
std::optional<SerialSettings> readSerial(const SettingsSource& source) {
    const int port = source.getInt(kSerialSection, "ComID", kMissing);
    const int baud = source.getInt(kSerialSection, "ComBaud", kMissing);
    const int parity = source.getInt(kSerialSection, "Parity", kMissing);
    if (port == kMissing || baud == kMissing || parity == kMissing) return std::nullopt;
    // Values are checked by the open, which refuses a port, rate or parity the line cannot take.
    return SerialSettings{port, static_cast<unsigned long>(static_cast<unsigned int>(baud)),
                          static_cast<std::uint8_t>(parity)};
}

// Each string defaults to "NIL", so a key actually set to NIL reads as absent.
std::optional<UsbSettings> readUsb(const SettingsSource& source) {
    const auto get = [&](std::string_view key) { return source.getString(kUsbSection, key, kNil); };
    const std::string guid = get("DeviceGUID");
    const std::string send = get("SendPipes");
    const std::string recv = get("RecvPipes");
    const std::string extend = get("ExtendStr");
    // One absent key fails the whole USB read.
    for (const auto* value : {&guid, &send, &recv, &extend})
        if (*value == kNil) return std::nullopt;
    UsbSettings usb;
    const auto parsed = parseGuid(guid);
    if (!parsed || !parseExtendStr(extend, usb.vendorId, usb.productId)) return std::nullopt;
    usb.interfaceClass = *parsed;
    // The pipe names are the settings with a prefix; for example, a SendPipes of 01 gives PIPE01.
    usb.writePipe = "PIPE" + send;
    usb.readPipe = "PIPE" + recv;
    return usb;
}

}  // namespace

// Needs exactly 38 characters: the braces at both ends, hyphens at 9, 14, 19 and 24, and hex
// digits everywhere else that is read.
std::optional<Guid> parseGuid(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    for (std::size_t hyphen : {9u, 14u, 19u, 24u})
        if (text[hyphen] != '-') return std::nullopt;
    Guid guid;
    const auto d1 = hexAt(text, 1, 8);
    const auto d2 = hexAt(text, 10, 4);
    const auto d3 = hexAt(text, 15, 4);
    if (!d1 || !d2 || !d3) return std::nullopt;
    guid.data1 = *d1;
    guid.data2 = static_cast<std::uint16_t>(*d2);
    guid.data3 = static_cast<std::uint16_t>(*d3);
    for (std::size_t i = 0; i < 8; ++i) {
        // For i = 0 and 1 this gives 20 and 22. From i = 2 it skips the hyphen at 24, giving 25
        // and on up to 35 for i = 7, whose pair ends just before the '}' at 37.
        const std::size_t pos = 20 + 2 * i + (i >= 2 ? 1 : 0);  // the hyphen after two pairs
        const auto byte = hexAt(text, pos, 2);
        if (!byte) return std::nullopt;
        guid.data4[i] = static_cast<std::uint8_t>(*byte);
    }
    return guid;
}

bool parseExtendStr(std::string_view text, std::string& vendorId, std::string& productId) {
    // Only the digit positions are checked, not the letters around them. In "VID:0471,PID:0122",
    // positions 4..7 hold 0471 and 13..16 hold 0122, which is why at least 17 characters are
    // needed.
    if (text.size() < 17 || !hexAt(text, 4, 4) || !hexAt(text, 13, 4)) return false;
    // The outputs are written only after both checks pass, so a failure leaves them as they were.
    vendorId = lower(text.substr(4, 4));
    productId = lower(text.substr(13, 4));
    return true;
}

ConfigRead readLinkConfig(const SettingsSource& source, int kind) {
    ConfigRead read;
    // Kind 0 defers to COMMTYPE. Only an absent COMMTYPE sets kindMissing; an unknown kind or a
    // bad value just leaves config empty.
    if (kind == 0) {
        kind = source.getInt(kSerialSection, "COMMTYPE", kMissing);
        if (kind == kMissing) {
            read.kindMissing = true;
            return read;
        }
    }
    LinkConfig config;
    config.kind = kind;
    // Only the part of the chosen kind is filled; the other keeps its defaults.
    if (kind == kLinkSerial) {
        auto serial = readSerial(source);
        if (!serial) return read;
        config.serial = *serial;
    } else if (kind == kLinkUsb) {
        auto usb = readUsb(source);
        if (!usb) return read;
        config.usb = std::move(*usb);
    } else {
        return read;
    }
    read.config = std::move(config);
    return read;
}

}  // namespace kova::vr31
