// The link records on the wire: the fixed part as its bytes, pcExtern as a counted string that
// arrives terminated whether or not the sender's text had room for a terminator.
#include <gtest/gtest.h>

#include <cstring>

#include "linkhost/IComm.h"

namespace linkhost {
namespace {

using Codec2 = kova::com::RecordCodec<tCommCfg2>;

TEST(CommCodec, RecordRoundTripKeepsFixedPartAndExtern) {
    tCommCfg2 sent{};
    sent.eCommType = COMM_TCPIP;
    std::memset(sent.unCommInfo.sTCPIPInfo.ipAddress, 'a',
                sizeof sent.unCommInfo.sTCPIPInfo.ipAddress);
    sent.unCommInfo.sTCPIPInfo.iSendPort = 4000;
    char extra[] = "extra";
    sent.pcExtern = extra;
    kova::com::wire::Writer w;
    Codec2::write(w, sent);
    kova::com::wire::Reader r(w.buffer());
    tCommCfg2 got{};
    ASSERT_TRUE(Codec2::read(r, got));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(std::memcmp(&sent, &got, offsetof(tCommCfg2, pcExtern)), 0);
    const char* text = got.pcExtern;  // packed: no reference to the member itself
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "extra");
    Codec2::release(got);
    EXPECT_TRUE(got.pcExtern == nullptr);
}

TEST(CommCodec, UnterminatedExternArrivesTerminated) {
    tCommCfg sent{};
    kova::com::wire::Writer w;
    w.bytes(&sent, offsetof(tCommCfg, pcExtern));
    w.u8(1);
    w.u32(3);
    w.bytes("abc", 3);  // no terminator on the wire
    kova::com::wire::Reader r(w.buffer());
    tCommCfg got{};
    ASSERT_TRUE(kova::com::RecordCodec<tCommCfg>::read(r, got));
    const char* text = got.pcExtern;
    EXPECT_STREQ(text, "abc");
    FreeCommCfg(got);
}

TEST(CommCodec, TruncatedOrBadPresenceIsRefused) {
    tCommCfg sent{};
    for (const auto& [presence, count] : {std::pair{2, 0u}, std::pair{1, 100u}}) {
        kova::com::wire::Writer w;
        w.bytes(&sent, offsetof(tCommCfg, pcExtern));
        w.u8(static_cast<std::uint8_t>(presence));
        w.u32(count);
        kova::com::wire::Reader r(w.buffer());
        tCommCfg got{};
        EXPECT_FALSE(kova::com::RecordCodec<tCommCfg>::read(r, got));
        EXPECT_TRUE(got.pcExtern == nullptr);
    }
}

}  // namespace
}  // namespace linkhost
