// The record InitComm2 gets for each kind of link, and what config prints back from it.
#include <gtest/gtest.h>

#include <cstring>

#include "LinkRecord.h"

namespace linkhost::cli {
namespace {

// Appends "config" because a line with no command is refused. On failure it records the error and
// returns default options, so the test goes on.
LinkOptions parsed(const std::vector<std::string>& args) {
    std::vector<std::string> line = args;
    line.push_back("config");
    std::string error;
    const auto v = CommandLine::parse(line, &error);
    EXPECT_TRUE(v) << error;
    return v ? v->link : LinkOptions{};
}

// Builds a config Result with hr 0 and no data around the record's fields, so the check sees the
// same keys jsonLine prints for config.
std::string printed(const tCommCfg2& record) {
    Result r{"config", 0, "", std::nullopt, configFields(record)};
    return jsonLine(r);
}

TEST(LinkRecordTest, ComPortDefaultsAndChoices) {
    tCommCfg2 r = linkRecord(parsed({"--com", "3"}));
    EXPECT_EQ(r.eCommType, COMM_COM);
    EXPECT_TRUE(r.pcExtern == nullptr);  // packed: compared, not bound
    const tComInfo& d = r.unCommInfo.sComInfo;
    // The port number goes to iComID. Parity 0 leaves fParity off, and StopBits 0 prints as "1".
    EXPECT_EQ(d.iComID, 3u);
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, 0);
    EXPECT_EQ(d.fParity, 0u);
    EXPECT_EQ(d.StopBits, 0);
    // The fields are unsigned, so a sum of zero means every flow field is off.
    EXPECT_EQ(d.fOutxCtsFlow + d.fOutX + d.fInX + d.fRtsControl + d.fDtrControl, 0u);
    EXPECT_EQ(printed(r),
              "{\"command\":\"config\",\"hr\":\"00000000\",\"ok\":true,\"kind\":\"com\","
              "\"port\":3,\"baud\":9600,\"bits\":8,\"parity\":\"none\",\"stop\":\"1\","
              "\"flow\":\"none\"}\n");

    r = linkRecord(parsed({"--com", "1", "--baud", "19200", "--parity", "even", "--bits", "7",
                           "--stop", "1.5", "--flow", "rtscts"}));
    const tComInfo& s = r.unCommInfo.sComInfo;
    // Even parity is code 2 and turns fParity on. Stop 1.5 becomes StopBits 1, and rtscts sets
    // both CTS output flow and RTS control.
    EXPECT_EQ(s.Parity, 2);
    EXPECT_EQ(s.fParity, 1u);
    EXPECT_EQ(s.StopBits, 1);
    EXPECT_EQ(s.fOutxCtsFlow, 1u);
    EXPECT_EQ(s.fRtsControl, 2u);  // handshake
    EXPECT_NE(printed(r).find("\"baud\":19200,\"bits\":7,\"parity\":\"even\",\"stop\":\"1.5\","
                              "\"flow\":\"rtscts\""),
              std::string::npos);

    r = linkRecord(parsed({"--com", "1", "--flow", "xonxoff"}));
    // xonxoff sets flow in both directions with the usual DC1/DC3 characters.
    EXPECT_EQ(r.unCommInfo.sComInfo.fOutX, 1u);
    EXPECT_EQ(r.unCommInfo.sComInfo.fInX, 1u);
    EXPECT_EQ(r.unCommInfo.sComInfo.XonChar, 0x11);
    EXPECT_EQ(r.unCommInfo.sComInfo.XoffChar, 0x13);
    EXPECT_NE(printed(r).find("\"flow\":\"xonxoff\""), std::string::npos);
}

TEST(LinkRecordTest, BoardChannel) {
    const tCommCfg2 r = linkRecord(parsed(
        {"--board", "4", "--channel", "7", "--baud", "4800", "--parity", "3", "--stop", "2"}));
    EXPECT_EQ(r.eCommType, COMM_COMBOARD);
    const tComBoardInfo& b = r.unCommInfo.sComBoardInfo;
    // On a board the channel goes to iComPort and the board number to the inner iComID. The data
    // length stays 8 because --bits was not given, and the numeric parity passes through as
    // iEventFlag.
    EXPECT_EQ(b.iComPort, 7);
    EXPECT_EQ(b.iBand, 4800);
    EXPECT_EQ(b.iDataLen, 8);
    EXPECT_EQ(b.iEventFlag, 3);
    EXPECT_EQ(b.iStopFlag, 2);
    EXPECT_EQ(b.sComInfo.iComID, 4u);
    EXPECT_EQ(b.sComInfo.ByteSize, 8);
    EXPECT_NE(printed(r).find("\"kind\":\"board\",\"port\":4,\"channel\":7,\"baud\":4800,"
                              "\"bits\":8,\"parity\":3,\"stop\":2"),
              std::string::npos);
}

TEST(LinkRecordTest, TcpPeer) {
    const std::string host(49, 'h');  // the longest the 50-byte field holds with its end
    tCommCfg2 r = linkRecord(parsed({"--tcp", host + ":5001", "--listen", "6001", "--mode", "2"}));
    EXPECT_EQ(r.eCommType, COMM_TCPIP);
    const tTCPIPInfo& t = r.unCommInfo.sTCPIPInfo;
    EXPECT_EQ(std::string(t.ipAddress), host);
    EXPECT_EQ(+t.iSendPort, 5001);
    EXPECT_EQ(+t.iReceivePort, 6001);
    EXPECT_EQ(+t.iLinkMode, 2);
    EXPECT_NE(printed(r).find("\"kind\":\"tcp\",\"host\":\"" + host +
                              "\",\"port\":5001,\"listen\":6001,\"mode\":2"),
              std::string::npos);

    // A record whose address fills its field without a terminator is printed within the field.
    std::memset(r.unCommInfo.sTCPIPInfo.ipAddress, 'x', sizeof t.ipAddress);
    EXPECT_NE(printed(r).find("\"host\":\"" + std::string(50, 'x') + "\""), std::string::npos);
}

}  // namespace
}  // namespace linkhost::cli
