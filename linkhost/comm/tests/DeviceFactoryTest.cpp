// The device factory's refusals: kinds without a device here give none, and a TCP/IP address is
// read within its field whether or not it is terminated.
#include <gtest/gtest.h>

#include <cstring>

#include "linkhost/comm/DeviceFactory.h"
#include "linkhost/comm/LiveComms.h"

namespace linkhost {
namespace {

TEST(DeviceFactory, KindsWithoutADeviceGiveNone) {
    _UCommInfo2 info{};
    std::memset(&info, 'x', sizeof info);
    for (std::int32_t kind : {0, 2, 3, 4, 5, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(CreateDevice(static_cast<CommType>(kind), info, DevicePurpose::Link));
    }
    EXPECT_STREQ(DeviceClassName(COMM_COM), "CSerial");
    EXPECT_STREQ(DeviceClassName(COMM_COMBOARD), "CSerialEx");
    EXPECT_EQ(DeviceClassName(COMM_USB), nullptr);
}

TEST(DeviceFactory, IpAddressIsReadWithinItsField) {
    tTCPIPInfo info{};
    std::memset(info.ipAddress, '7', sizeof info.ipAddress);  // no terminator
    info.iSendPort = 0x41414141;                              // text right behind it
    EXPECT_EQ(IpAddressOf(info), std::string(sizeof info.ipAddress, '7'));
    std::strcpy(info.ipAddress, "127.0.0.1");
    EXPECT_EQ(IpAddressOf(info), "127.0.0.1");
}

TEST(LiveComms, EmptySetSignalsNoObjects) {
    LiveComms& set = LiveComms::Instance();
    int a = 0, b = 0;
    set.Enter(&a);
    set.Enter(&b);
    EXPECT_FALSE(set.WaitEmpty(std::chrono::milliseconds(10)));
    set.Leave(&a);
    EXPECT_EQ(set.Count(), 1u);
    set.Leave(&b);
    EXPECT_TRUE(set.WaitEmpty(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace linkhost
