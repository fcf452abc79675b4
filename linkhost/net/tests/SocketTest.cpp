// The socket classes on real loopback sockets: creating and binding, connecting and its
// failures, chunked and traced transfers, resets, accepting, the blocking single calls.
#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "NetFixture.h"
#include "kova/io/socket.h"
#include "linkhost/net/ClientSocket.h"

namespace linkhost {
namespace {

using kova::ErrorCode;
using kova::testsupport::waitUntil;
using testing::LoopbackPeer;
using testing::NetTest;
namespace err = kova::err;

// Each test gets the fixture's temporary root with the trace log open at level mask 8, so the
// socket classes' trace lines can be counted afterwards.
class SocketTest : public NetTest {};

// Blocking receives until `length` bytes came; false when one of them failed.
bool ReceiveExactly(CSocket& socket, char* buffer, int length) {
    // A blocking Receive may return fewer bytes than asked: with length 4, a first call giving 3
    // leaves `length - total` at 1 for the next. A zero or negative return (orderly close or
    // failure) ends the loop with false.
    for (int total = 0; total < length;) {
        const int n = socket.Receive(buffer + total, length - total);
        if (n <= 0) return false;
        total += n;
    }
    return true;
}

// Whether a connection on the local port waits in TIME_WAIT (state 06 of /proc/net/tcp).
bool InTimeWait(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[16];
    // /proc/net/tcp writes the local port in four upper-case hex digits after a colon, so port
    // 8080 becomes ":1F90 ". The trailing space, matched against the field with a space appended,
    // keeps ":1F9" from matching port ":1F90".
    std::snprintf(local, sizeof local, ":%04X ", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remote, state;
        // The columns are the slot, the local address, the remote address and the hex state, in
        // that order.
        fields >> slot >> localAddress >> remote >> state;
        if ((localAddress + " ").find(local) != std::string::npos && state == "06") return true;
    }
    return false;
}

TEST_F(SocketTest, CreateExTakesOverAPortLeftInTimeWait) {
    const std::uint16_t port = testing::FreePort();
    {
        CServerSocket listener;
        ASSERT_EQ(listener.CreateEx(port, SOCK_STREAM, "127.0.0.1", false), err::kSuccess);
        ASSERT_EQ(listener.Listen(5), err::kSuccess);
        const int peer = testing::ConnectTo(port);
        ASSERT_GE(peer, 0);
        CClientSocket accepted;
        // With no peer buffer, length or packet, the accept on this listener completes at once.
        ASSERT_EQ(listener.Accept(accepted, nullptr, nullptr, nullptr), err::kSuccess);
        accepted.Close();  // this side closes first: its port waits in TIME_WAIT
        ::close(peer);
    }
    // Until the kernel lists the entry, a second bind would not show a takeover of a waiting port.
    ASSERT_TRUE(waitUntil([&] { return InTimeWait(port); }));
    CServerSocket again;
    EXPECT_EQ(again.CreateEx(port, SOCK_STREAM, "127.0.0.1", true), err::kSuccess);
    EXPECT_EQ(again.Listen(5), err::kSuccess);
    EXPECT_GT(again.ChunkSize(), 0u);
}

TEST_F(SocketTest, BadBindAddressAndBusyPortFailCleanly) {
    CSocket bad;
    // An unparsable bind address gives kWsaEinval, and the socket does not stay open.
    EXPECT_EQ(bad.CreateEx(testing::FreePort(), SOCK_STREAM, "not-an-address", true),
              err::kWsaEinval);
    EXPECT_FALSE(bad.IsOpen());
    LoopbackPeer peer;
    CSocket busy;  // a port that somebody listens on is not taken over
    EXPECT_EQ(busy.CreateEx(peer.Port(), SOCK_STREAM, "127.0.0.1", true), err::kWsaEaddrinuse);
    EXPECT_FALSE(busy.IsOpen());
    // Only the busy-port case traces a line ending in the numeric code 10048.
    EXPECT_EQ(LogCount("bind error - 10048"), 1u);
}

TEST_F(SocketTest, ConnectFailuresGiveTheirCodeAndAnErrorLine) {
    struct Case {
        const char* host;
        std::uint16_t port;
        ErrorCode result;
        std::string line;
    } cases[] = {
        {"127.0.0.1", testing::FreePort(), err::kWsaEconnrefused, "connect error - 10061"},
        {"no-such-host.invalid", 80, err::kWsaEinval,
         "Connect: host no-such-host.invalid not found - 11001"},
    };
    for (const Case& c : cases) {
        CClientSocket socket;
        ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, true), err::kSuccess);
        EXPECT_EQ(socket.Connect(c.host, c.port), c.result) << c.host;
        EXPECT_FALSE(socket.IsConnected());
        EXPECT_EQ(LogCount(c.line), 1u) << c.host;
    }
}

TEST_F(SocketTest, HostNameIsResolved) {
    LoopbackPeer peer;
    CClientSocket socket;
    ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, true), err::kSuccess);
    ASSERT_EQ(socket.Connect("localhost", peer.Port()), err::kSuccess);
    EXPECT_TRUE(socket.IsConnected());
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    ASSERT_EQ(socket.GetPeerName(&address, &port), err::kSuccess);
    // The address comes back in network byte order and the port in host byte order, so each is
    // compared in that form.
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(port, peer.Port());
}

TEST_F(SocketTest, TenThousandByteWriteIsTracedOnceWithEveryByte) {
    LoopbackPeer peer;
    CClientSocket socket;
    ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, true), err::kSuccess);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), err::kSuccess);
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    std::uint32_t written = 0;
    ASSERT_EQ(socket.StreamWrite(data.data(), 10000, &written, 5000, 0), err::kSuccess);
    EXPECT_EQ(written, 10000u);
    ASSERT_TRUE(waitUntil([&] { return peer.ReceivedCount() == data.size(); }));
    EXPECT_EQ(peer.Received(), data);
    EXPECT_EQ(LogStarting("send - "), 1u);
    EXPECT_EQ(LogCount("send - 10000"), 1u);
    // 10000 bytes at 16 bytes a dump line give exactly 625 lines, and one "send - " line means the
    // whole write was traced as one send.
    EXPECT_EQ(DumpLines(), 625u) << "16 bytes a dump line";
}

TEST_F(SocketTest, ReadsEndWithTheFirstBytesOrTheResetOrTheTimeout) {
    LoopbackPeer peer;
    CClientSocket socket;
    ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, true), err::kSuccess);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), err::kSuccess);
    // The peer's Send only reaches connections it has already accepted. Without this wait, "abc"
    // could be sent to no connection and the second read would time out.
    ASSERT_TRUE(waitUntil([&] { return peer.Open() == 1; }));
    char buffer[10];
    std::uint32_t got = 0;
    EXPECT_EQ(socket.Read(buffer, 10, &got, 200, CPacket::kPartial, nullptr), err::kTimeout);
    peer.Send("abc");
    // With kPartial, 3 of the 10 bytes end the read, and `got` is 3.
    EXPECT_EQ(socket.Read(buffer, 10, &got, 2000, CPacket::kPartial, nullptr), err::kSuccess);
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(LogCount("recv - 3"), 1u);
    // The 100 ms delay lets the next Read already be waiting when the reset arrives. DropAll
    // returns only after the serving thread has reset the connection.
    std::thread reset([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.DropAll(true);
    });
    EXPECT_EQ(socket.Read(buffer, 10, &got, 5000, CPacket::kPartial, nullptr), err::kWsaEconnreset);
    reset.join();
}

TEST_F(SocketTest, AResetWhileAReceiveWaitsInSelectModeGives10054) {
    LoopbackPeer peer;
    CClientSocket socket;
    ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, false), err::kSuccess);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), err::kSuccess);
    ASSERT_EQ(socket.SetNonBlocking(), err::kSuccess);
    ASSERT_TRUE(waitUntil([&] { return peer.Open() == 1; }));
    std::thread reset([&] { peer.DropAll(true); });
    char buffer[4];
    // Both a reset and an orderly close return 0 here (compare the last test). The error code, the
    // closed socket and the trace line tell the reset apart.
    EXPECT_EQ(socket.Receive(buffer, 4), 0);
    EXPECT_EQ(socket.GetLastError(), err::kWsaEconnreset);
    reset.join();
    EXPECT_FALSE(socket.IsOpen()) << "a reset closes the socket";
    EXPECT_EQ(LogCount("recv error - 10054"), 1u);
}

TEST_F(SocketTest, AcceptMakesTheClientSocketWhenItHasNone) {
    // An overlapped listener can leave the accept pending, which needs the wait on the packet's
    // event and FinishAccept. This is the same path AcceptCycle takes.
    for (const bool overlapped : {true, false}) {
        CServerSocket listener;
        ASSERT_EQ(listener.CreateEx(testing::FreePort(), SOCK_STREAM, "127.0.0.1", overlapped),
                  err::kSuccess);
        ASSERT_EQ(listener.Listen(5), err::kSuccess);
        std::uint16_t port = 0;
        ASSERT_EQ(listener.GetSockName(nullptr, &port), err::kSuccess);
        const int peer = testing::ConnectTo(port);
        ASSERT_GE(peer, 0);
        unsigned char buffer[256];
        CPacket packet;
        packet.InitPacket(nullptr, CPacket::kRead, buffer, sizeof buffer, CPacket::kNoTimeout, 0,
                          true);
        CClientSocket client;
        // AcceptCycle creates its element socket before accepting, but this client has none, so
        // Accept must make it.
        ASSERT_FALSE(client.IsOpen());
        socklen_t length = sizeof(sockaddr_in);
        ErrorCode result = listener.Accept(
            client, reinterpret_cast<sockaddr*>(&client.PeerAddress()), &length, &packet);
        if (result == err::kIoPending) {
            ASSERT_EQ(kova::sync::waitForSingle(packet.m_overlapped.event, 5000),
                      kova::sync::kWaitObject0);
            result = listener.FinishAccept(
                client, reinterpret_cast<sockaddr*>(&client.PeerAddress()), &length, &packet);
        }
        ASSERT_EQ(result, err::kSuccess) << overlapped;
        EXPECT_TRUE(client.IsConnected());
        EXPECT_EQ(client.PeerAddress().sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << overlapped;
        testing::SendAll(peer, "hi");
        char got[2];
        EXPECT_EQ(client.Receive(got, 2), 2);
        EXPECT_EQ(std::string(got, 2), "hi");
        ::close(peer);
    }
}

TEST_F(SocketTest, BlockingCallsTraceTheirBytesAndThePeersClose) {
    // The echoing peer sends back each chunk it receives. ReceiveExactly gathers "ping" even if
    // the echo arrives in pieces.
    LoopbackPeer peer(true);
    CClientSocket socket;
    ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, false), err::kSuccess);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), err::kSuccess);
    EXPECT_EQ(socket.Send("ping", 4), 4);
    char got[4];
    ASSERT_TRUE(ReceiveExactly(socket, got, 4));
    EXPECT_EQ(std::string(got, 4), "ping");
    EXPECT_EQ(LogCount("Send - 4"), 1u);
    // An orderly close (no reset), so the blocking Receive returns 0 and traces "Receive - socket
    // close".
    peer.DropAll();
    EXPECT_EQ(socket.Receive(got, 4), 0);
    EXPECT_EQ(LogCount("Receive - socket close"), 1u);
}

TEST_F(SocketTest, EventModeWaitsForConnectAndData) {
    LoopbackPeer peer(true);
    CClientSocket socket;
    ASSERT_EQ(socket.CreateEx(0, SOCK_STREAM, nullptr, false), err::kSuccess);
    // The events are selected before the connect. Connect, Send and the receives must still finish
    // with the socket in this mode.
    ASSERT_EQ(socket.EventSelect(kova::io::kFdRead | kova::io::kFdWrite | kova::io::kFdConnect |
                                 kova::io::kFdClose),
              err::kSuccess);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), err::kSuccess);
    EXPECT_EQ(socket.Send("echo", 4), 4);
    char got[4];
    ASSERT_TRUE(ReceiveExactly(socket, got, 4));
    EXPECT_EQ(std::string(got, 4), "echo");
}

}  // namespace
}  // namespace linkhost
