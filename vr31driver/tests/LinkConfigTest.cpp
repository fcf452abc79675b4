// Reading the link settings: the kinds, the missing values, the GUID and the vendor and product
// ids, from a table of settings.
#include <gtest/gtest.h>

#include <map>

#include "kova/testsupport/TempRoot.h"
#include "link/LinkConfig.h"
#include "link/UsbTransport.h"

namespace kova::vr31 {
namespace {

// Settings held in a map under "section/key". A missing key yields the caller's default, so
// erasing a key stands for a value absent from the file.
class TableSettings final : public SettingsSource {
  public:
    std::map<std::string, std::string> values;  // "section/key" -> value

    int getInt(std::string_view section, std::string_view key, int defaultValue) const override {
        const auto it = values.find(std::string(section) + "/" + std::string(key));
        // std::stoi throws on text that is not a number, and every integer value in these tables
        // is numeric.
        return it == values.end() ? defaultValue : std::stoi(it->second);
    }
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const override {
        const auto it = values.find(std::string(section) + "/" + std::string(key));
        return it == values.end() ? std::string(defaultValue) : it->second;
    }
};

class LinkConfigTest : public kova::testsupport::RootedTest {
  protected:
    // COMMTYPE 1 selects the serial link, and the VR31 section gives its port, baud and parity.
    TableSettings serialFile() {
        TableSettings s;
        s.values = {{"VR31/COMMTYPE", "1"},
                    {"VR31/ComID", "3"},
                    {"VR31/ComBaud", "19200"},
                    {"VR31/Parity", "2"}};
        return s;
    }
    // COMMTYPE 2 selects USB, whose values sit in the separate VR31USB section.
    TableSettings usbFile() {
        TableSettings s;
        s.values = {{"VR31/COMMTYPE", "2"},
                    {"VR31USB/DeviceGUID", "{77F49320-16EF-11d2-AD51-006097B514DD}"},
                    {"VR31USB/SendPipes", "01"},
                    {"VR31USB/RecvPipes", "00"},
                    {"VR31USB/ExtendStr", "VID:0471,PID:0122"}};
        return s;
    }
};

TEST_F(LinkConfigTest, SerialSettingsFromTheFile) {
    // Kind 0 asks for the kind that COMMTYPE names.
    const auto read = readLinkConfig(serialFile(), 0);
    ASSERT_TRUE(read.config);
    EXPECT_EQ(read.config->kind, kLinkSerial);
    EXPECT_EQ(read.config->serial.port, 3);
    EXPECT_EQ(read.config->serial.baud, 19200u);
    EXPECT_EQ(read.config->serial.parity, 2);
}

TEST_F(LinkConfigTest, UsbSettingsFromTheFile) {
    const auto read = readLinkConfig(usbFile(), 0);
    ASSERT_TRUE(read.config);
    const UsbSettings& usb = read.config->usb;
    // The braced GUID splits into 8, 4 and 4 hex digits for data1 to data3, and its last 16 digits
    // fill the eight data4 bytes. Lower-case digits, as in 11d2, are accepted.
    EXPECT_EQ(usb.interfaceClass.data1, 0x77F49320u);
    EXPECT_EQ(usb.interfaceClass.data2, 0x16EF);
    EXPECT_EQ(usb.interfaceClass.data3, 0x11D2);
    EXPECT_EQ(usb.interfaceClass.data4,
              (std::array<std::uint8_t, 8>{0xAD, 0x51, 0x00, 0x60, 0x97, 0xB5, 0x14, 0xDD}));
    // SendPipes gives the write pipe and RecvPipes the read pipe, each as the digits behind
    // "PIPE".
    EXPECT_EQ(usb.writePipe, "PIPE01");
    EXPECT_EQ(usb.readPipe, "PIPE00");
    // The four hex digits after VID: and PID: are kept as text.
    EXPECT_EQ(usb.vendorId, "0471");
    EXPECT_EQ(usb.productId, "0122");
}

TEST_F(LinkConfigTest, MissingOrWrongSettingsFail) {
    struct Case {
        const char* what;
        TableSettings settings;
        int kind;
        bool kindMissing;
    };
    // Both helpers take the table by value and return the changed copy, so each case starts from
    // an untouched file.
    const auto without = [](TableSettings s, const char* key) {
        s.values.erase(key);
        return s;
    };
    const auto with = [](TableSettings s, const char* key, const char* value) {
        s.values[key] = value;
        return s;
    };
    // kindMissing is expected only where COMMTYPE is absent and kind 0 asks for it. An unknown
    // COMMTYPE of 3 or an asked kind of 5 fails without it.
    const Case cases[] = {
        {"no COMMTYPE", without(serialFile(), "VR31/COMMTYPE"), 0, true},
        {"COMMTYPE 3", with(serialFile(), "VR31/COMMTYPE", "3"), 0, false},
        {"kind 5 asked", serialFile(), 5, false},
        {"no ComID", without(serialFile(), "VR31/ComID"), 1, false},
        {"no ComBaud", without(serialFile(), "VR31/ComBaud"), 1, false},
        {"no Parity", without(serialFile(), "VR31/Parity"), 1, false},
        {"no DeviceGUID", without(usbFile(), "VR31USB/DeviceGUID"), 2, false},
        {"DeviceGUID NIL", with(usbFile(), "VR31USB/DeviceGUID", "NIL"), 2, false},
        {"no SendPipes", without(usbFile(), "VR31USB/SendPipes"), 2, false},
        {"no RecvPipes", without(usbFile(), "VR31USB/RecvPipes"), 2, false},
        {"no ExtendStr", without(usbFile(), "VR31USB/ExtendStr"), 2, false},
        {"GUID without braces",
         with(usbFile(), "VR31USB/DeviceGUID", "77F49320-16EF-11d2-AD51-006097B514DD"), 2, false},
        {"GUID with a bad digit",
         with(usbFile(), "VR31USB/DeviceGUID", "{77F4932G-16EF-11d2-AD51-006097B514DD}"), 2, false},
        {"ExtendStr too short", with(usbFile(), "VR31USB/ExtendStr", "VID:0471,PID:01"), 2, false},
        {"ExtendStr not hexadecimal", with(usbFile(), "VR31USB/ExtendStr", "VID:04x1,PID:0122"), 2,
         false},
    };
    for (const Case& c : cases) {
        const auto read = readLinkConfig(c.settings, c.kind);
        EXPECT_FALSE(read.config) << c.what;
        EXPECT_EQ(read.kindMissing, c.kindMissing) << c.what;
    }
}

TEST_F(LinkConfigTest, TheKindAskedForWinsOverCommType) {
    TableSettings s = serialFile();
    const TableSettings usb = usbFile();
    // insert keeps existing keys, so the merged table holds both sections while COMMTYPE stays 1
    // from the serial file.
    s.values.insert(usb.values.begin(), usb.values.end());
    EXPECT_EQ(readLinkConfig(s, 2).config->kind, kLinkUsb);
    EXPECT_EQ(readLinkConfig(s, 1).config->kind, kLinkSerial);
}

// A pipe name is upper-case PIPE followed by one or two decimal digits, read as the endpoint
// index. No digits, three digits, a hex letter or lower case give no index.
TEST_F(LinkConfigTest, PipeNamesMapToEndpointIndexes) {
    EXPECT_EQ(pipeIndex("PIPE00"), 0u);
    EXPECT_EQ(pipeIndex("PIPE01"), 1u);
    EXPECT_EQ(pipeIndex("PIPE3"), 3u);
    EXPECT_EQ(pipeIndex("PIPE12"), 12u);
    EXPECT_FALSE(pipeIndex("PIPE"));
    EXPECT_FALSE(pipeIndex("PIPE0A"));
    EXPECT_FALSE(pipeIndex("PIPE001"));
    EXPECT_FALSE(pipeIndex("pipe01"));
}

class UsbTransportTest : public kova::testsupport::RootedTest {};

// No device with vendor 0471 and product 0122 is present here, so open fails, and writes and reads
// on the unopened transport fail too.
TEST_F(UsbTransportTest, WithoutTheDeviceEveryCallFails) {
    UsbTransport t;
    UsbSettings s;
    s.vendorId = "0471";
    s.productId = "0122";
    s.readPipe = "PIPE00";
    s.writePipe = "PIPE01";
    EXPECT_FALSE(t.open(s));
    EXPECT_FALSE(t.isOpen());
    std::uint8_t bytes[4] = {};
    EXPECT_FALSE(t.write(bytes, 10));
    EXPECT_FALSE(t.readTransfer(bytes, 10));
    EXPECT_FALSE(t.readExact(bytes, 10));
    t.requestStop();  // nothing waits: nothing to cancel
    // The stop flag is set and reported even though no link was opened.
    EXPECT_TRUE(t.stopRequested());
    // An unreadable pipe name and a non-hex vendor id also leave open failing.
    s.readPipe = "PIPEX";
    EXPECT_FALSE(t.open(s));
    s.readPipe = "PIPE00";
    s.vendorId = "04G1";
    EXPECT_FALSE(t.open(s));
}

}  // namespace
}  // namespace kova::vr31
