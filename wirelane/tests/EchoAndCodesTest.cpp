// The ICMP request, its checksum, the reply acceptance rule and the Winsock code mapping.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "IcmpEcho.h"
#include "WinsockCodes.h"

namespace wirelane {
namespace {

TEST(WirelaneEchoRequestTest, HasTheDesignedLayoutAndAChecksumThatVerifiesToZero) {
    // Identifier 0x1234, sequence 2 and the 32-bit value 0xA1B2C3D4; the checks read back 44
    // bytes: type 8, code 0, the checksum at bytes 2 and 3, identifier and sequence as
    // little-endian words at 4 and 6, the value's low byte at 8 and high byte at 11, then 32 bytes
    // of 'E'.
    const auto r = echoRequest(0x1234, 2, 0xA1B2C3D4);
    ASSERT_EQ(r.size(), 44u);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[4] | (r[5] << 8), 0x1234);
    EXPECT_EQ(r[6] | (r[7] << 8), 2);
    EXPECT_EQ(r[8], 0xD4);
    EXPECT_EQ(r[11], 0xA1);
    for (std::size_t i = 12; i < 44; ++i) EXPECT_EQ(r[i], 'E') << i;
    // Recomputed over the filled-in request, the checksum comes out as zero.
    EXPECT_EQ(internetChecksum(r), 0);
    // And it is the sum over the request with the field zeroed.
    auto zeroed = r;
    // Zeroing the checksum field recreates the bytes the sender summed over, so their checksum
    // must equal the stored field read as a little-endian word.
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(internetChecksum(zeroed), r[2] | (r[3] << 8));
}

TEST(WirelaneEchoRequestTest, ChecksumOfKnownDataAndOfAnOddLength) {
    // RFC 1071's example words 0x0001 0xf203 0xf4f5 0xf6f7 (bytes as they lie in memory).
    const std::array<std::uint8_t, 8> words{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // Little-endian words 0x0100 + 0x03f2 + 0xf5f4 + 0xf7f6 = 0x1f2dc -> 0xf2dd -> ~ = 0x0d22.
    EXPECT_EQ(internetChecksum(words), 0x0d22);
    // Three bytes: the last byte 0x03 is summed as a word whose high byte is zero.
    const std::array<std::uint8_t, 3> odd{0x01, 0x02, 0x03};
    // 0x0201 + 0x0003 = 0x0204 -> ~ = 0xfdfb
    EXPECT_EQ(internetChecksum(odd), 0xfdfb);
}

// Builds a bare IPv4 packet: 0x45 gives version 4 and a header of 5 four-byte words, the source
// address goes at offset 12, and the ICMP part starts at 20 with its type at 20, the identifier
// little-endian at 24 and 25, and only the low byte of sequence at 26.
std::vector<std::uint8_t> packet(std::uint8_t type, std::uint16_t id, std::uint16_t sequence,
                                 const char* from, std::size_t icmpLength = 44) {
    std::vector<std::uint8_t> p(20 + icmpLength, 0);
    p[0] = 0x45;
    in_addr a{};
    ::inet_aton(from, &a);
    std::memcpy(&p[12], &a.s_addr, 4);
    // An ICMP part shorter than 8 bytes is left all zero, so only its length differs from a real
    // reply.
    if (icmpLength >= 8) {
        p[20] = type;
        p[24] = static_cast<std::uint8_t>(id);
        p[25] = static_cast<std::uint8_t>(id >> 8);
        p[26] = static_cast<std::uint8_t>(sequence);
    }
    return p;
}

TEST(WirelaneEchoReplyTest, AcceptsOnlyOurReplyFromTheHostWePinged) {
    in_addr dest{};
    ::inet_aton("127.0.0.1", &dest);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool accepted;
    } cases[] = {
        {"our echo reply", packet(0, 0x4242, 0, "127.0.0.1"), true},
        {"a reply to an earlier attempt", packet(0, 0x4242, 1, "127.0.0.1"), true},
        {"our own echo request seen on loopback", packet(8, 0x4242, 0, "127.0.0.1"), false},
        {"another process's reply", packet(0, 0x4243, 0, "127.0.0.1"), false},
        {"a reply from another host", packet(0, 0x4242, 0, "127.0.0.2"), false},
        {"a reply to a sequence not sent yet", packet(0, 0x4242, 3, "127.0.0.1"), false},
        {"shorter than header + 8", packet(0, 0x4242, 0, "127.0.0.1", 7), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOurEchoReply(c.packet, 0x4242, dest, 2), c.accepted) << c.what;
}

TEST(WirelaneEchoReplyTest, AnIpHeaderWithOptionsIsSkippedByItsLength) {
    in_addr dest{};
    ::inet_aton("10.0.0.1", &dest);
    auto p = packet(0, 7, 0, "10.0.0.1");
    // Four zero bytes after the base header with 0x46 (six words, 24 bytes) move the ICMP part to
    // offset 24; acceptance shows the reply is found through the header length field, not a fixed
    // 20.
    p.insert(p.begin() + 20, 4, 0);  // one option word
    p[0] = 0x46;
    EXPECT_TRUE(isOurEchoReply(p, 7, dest, 0));
}

TEST(WirelaneWinsockCodesTest, MapsTheTableAndEverythingElseTo7098) {
    // Pairs of input and expected result; the last three inputs are outside the table and all give
    // the default 7098.
    const std::pair<std::uint32_t, int> table[] = {
        {10004, 7015}, {10013, 7014}, {10014, 7007}, {10022, 7009}, {10035, 7021}, {10036, 7008},
        {10038, 7013}, {10040, 7022}, {10045, 7019}, {10050, 7006}, {10052, 7010}, {10053, 7024},
        {10054, 7025}, {10055, 7018}, {10057, 7012}, {10058, 7020}, {10060, 7099}, {10065, 7023},
        {10093, 7005}, {10061, 7098}, {11001, 7098}, {0, 7098},
    };
    for (const auto& [code, result] : table) EXPECT_EQ(mapWinsockCode(code), result) << code;
}

}  // namespace
}  // namespace wirelane
