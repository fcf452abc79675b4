// The link settings of one open, read from Setting.ini: which kind of link, and the serial or
// USB part of it. Only reading and checking; opening is the ports' business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::vr31 {

inline constexpr int kLinkSerial = 1;
inline constexpr int kLinkUsb = 2;

// Where the settings come from (Setting.ini through the profile functions, or a table in tests).
class SettingsSource {
  public:
    virtual ~SettingsSource() = default;
    virtual int getInt(std::string_view section, std::string_view key, int defaultValue) const = 0;
    virtual std::string getString(std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const = 0;
};

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// Registry form with braces: "{77F49320-16EF-11d2-AD51-006097B514DD}".
std::optional<Guid> parseGuid(std::string_view text);

struct SerialSettings {
    int port = 1;
    unsigned long baud = 19200;
    std::uint8_t parity = 0;  // 0 none, 1 odd, 2 even
};

struct UsbSettings {
    Guid interfaceClass;
    std::string writePipe;  // "PIPE" + SendPipes
    std::string readPipe;   // "PIPE" + RecvPipes
    std::string vendorId;   // four hexadecimal digits, lower case
    std::string productId;
};

struct LinkConfig {
    int kind = 0;
    SerialSettings serial;
    UsbSettings usb;
};

// Splits "VID:0471,PID:0122" into lower-case vendor and product ids.
bool parseExtendStr(std::string_view text, std::string& vendorId, std::string& productId);

struct ConfigRead {
    std::optional<LinkConfig> config;
    bool kindMissing = false;  // kind 0 asked and COMMTYPE absent
};

// Reads the settings for `kind` (0: the kind named by COMMTYPE). Fails (no config) on a missing
// or malformed value or an unknown kind.
ConfigRead readLinkConfig(const SettingsSource& source, int kind);

}  // namespace kova::vr31
