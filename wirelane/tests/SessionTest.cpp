// Client and server sessions on loopback through the exported facade: transfers both ways, two
// accepted peers, a peer that leaves, block sizes, the facade's codes and log lines.
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WirelaneTesting.h"
#include "kova/testsupport/TempRoot.h"

namespace wirelane {
namespace {

using kova::testsupport::waitUntil;
using testing::connectPeer;
using testing::freePort;
using testing::listenPeer;
using testing::readExactly;
using testing::sessionOf;
using testing::WirelaneTest;

// The client and server sessions share this id and are told apart by their type.
constexpr int kId = 7;

class WirelaneSessionTest : public WirelaneTest {
  protected:
    // A server session listening on a free loopback port; its port in m_port.
    void startServer() {
        // The port is chosen before the session is described, because the descriptor carries it;
        // both adding and starting must answer 0.
        m_port = freePort();
        tNetSession d = sessionOf(WL_SERVER_SESSION, kId, "127.0.0.1", m_port);
        ASSERT_EQ(m_net.iAddNetSession(&d), 0);
        ASSERT_EQ(m_net.iStartNetworkService(WL_SERVER_SESSION, kId), 0);
    }
    void startClient(int port) {
        tNetSession d = sessionOf(WL_CLIENT_SESSION, kId, "127.0.0.1", port);
        ASSERT_EQ(m_net.iAddNetSession(&d), 0);
        ASSERT_EQ(m_net.iStartNetworkService(WL_CLIENT_SESSION, kId), 0);
    }
    // The next block of a session as text, with its socket; "" when nothing came.
    std::string recvText(int type, unsigned long* socket = nullptr, unsigned long ms = 5000) {
        // A buffer of kWirelaneBlockSize is handed to the overload that takes no size, so any
        // block the session delivers fits.
        char buffer[kWirelaneBlockSize];
        int length = 0;
        unsigned long s = 0;
        // Any non-zero result yields "", so a timeout and an error look the same to callers.
        if (m_net.iRecvData(type, kId, s, buffer, &length, ms) != 0) return "";
        if (socket) *socket = s;
        return std::string(buffer, static_cast<std::size_t>(length));
    }
    int sendText(int type, unsigned long socket, std::string text, unsigned long ms = 5000) {
        return m_net.iSendData(type, kId, socket, text.data(), static_cast<int>(text.size()), ms,
                               0);
    }

    // A client session connected to a plain listener; returns the accepted peer, closed with
    // the listener at the end of the test.
    int connectClientToPeer() {
        // accept waits until the client session's connect reaches the listener; both descriptors
        // are kept in fields so TearDown closes them.
        int port = 0;
        m_listener = listenPeer(&port);
        startClient(port);
        m_peer = ::accept(m_listener, nullptr, nullptr);
        return m_peer;
    }
    // The raw peer and listener are closed before the base TearDown runs.
    void TearDown() override {
        if (m_peer >= 0) ::close(m_peer);
        if (m_listener >= 0) ::close(m_listener);
        WirelaneTest::TearDown();
    }

    ONetwork m_net;
    int m_port = 0;
    int m_listener = -1;
    int m_peer = -1;
};

// A client session sends with socket 0; the server's receive reports the peer's socket value,
// which then addresses the reply.
TEST_F(WirelaneSessionTest, ClientAndServerSessionsExchangeBlocksBothWays) {
    startServer();
    startClient(m_port);
    ASSERT_EQ(sendText(WL_CLIENT_SESSION, 0, "hello server"), 0);
    unsigned long peer = 0;
    EXPECT_EQ(recvText(WL_SERVER_SESSION, &peer), "hello server");
    ASSERT_EQ(sendText(WL_SERVER_SESSION, peer, "hello client"), 0);
    EXPECT_EQ(recvText(WL_CLIENT_SESSION), "hello client");
    EXPECT_EQ(m_net.iGetNetworkStatus(WL_CLIENT_SESSION, kId, WL_CHECK_SESSION), 0);
    EXPECT_EQ(m_net.iGetNetworkStatus(WL_SERVER_SESSION, kId, WL_CHECK_SESSION), 0);
    EXPECT_EQ(logCount("OTcpSession::bOpen: success. session id:7,type:Server"), 1);
    EXPECT_EQ(logCount("OTcpSession::bOpen: success. session id:7,type:Client"), 1);
}

TEST_F(WirelaneSessionTest, OpeningAnOpenSessionSucceedsAndSaysSo) {
    startServer();
    // Starting a session that is already open answers 0 and leaves a log line instead of failing.
    EXPECT_EQ(m_net.iStartNetworkService(WL_SERVER_SESSION, kId), 0);
    EXPECT_EQ(logCount("[Wirelane] OTcpSession::bOpen: Session already open."), 1);
}

TEST_F(WirelaneSessionTest, ServerWithTwoPeersSendsToTheOneItNames) {
    startServer();
    // Two plain connections to the server; each block the server receives carries the socket it
    // came from, so the two values differ.
    const int a = connectPeer(m_port);
    const int b = connectPeer(m_port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(::write(a, "from a", 6), 6);
    unsigned long socketA = 0;
    ASSERT_EQ(recvText(WL_SERVER_SESSION, &socketA), "from a");
    ASSERT_EQ(::write(b, "from b", 6), 6);
    unsigned long socketB = 0;
    ASSERT_EQ(recvText(WL_SERVER_SESSION, &socketB), "from b");
    EXPECT_NE(socketA, socketB);

    ASSERT_EQ(sendText(WL_SERVER_SESSION, socketB, "to b"), 0);
    char got[4];
    ASSERT_TRUE(readExactly(b, got, 4));
    EXPECT_EQ(std::string(got, 4), "to b");
    // A poll returning 0 after 200 ms means nothing reached peer a.
    pollfd p{a, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "peer a received what was meant for b";

    // Stopping logs one close line per accepted peer, two here, and one for the listening socket.
    ASSERT_EQ(m_net.iStopNetworkService(WL_SERVER_SESSION, kId), 0);
    EXPECT_EQ(logCount("OTcpSession::bClose. SessionID:7, type:Server, client socket:"), 2);
    EXPECT_EQ(logCount("OTcpSession::bClose. SessionID:7, type:Server, main socket:"), 1);
    ::close(a);
    ::close(b);
}

TEST_F(WirelaneSessionTest, APeerThatLeavesLosesItsSocketAndALaterSendToItFails) {
    startServer();
    const int a = connectPeer(m_port);
    const int b = connectPeer(m_port);
    ASSERT_EQ(::write(a, "x", 1), 1);
    unsigned long socketA = 0;
    ASSERT_EQ(recvText(WL_SERVER_SESSION, &socketA), "x");
    ::close(a);
    // The server notices the departure on its own thread, so the test polls until its bCloseSocket
    // line for that socket appears, then a send to it answers 1.
    EXPECT_TRUE(
        waitUntil([&] { return logCount("bCloseSocket: " + std::to_string(socketA)) == 1; }));
    EXPECT_EQ(sendText(WL_SERVER_SESSION, socketA, "too late"), 1);
    // The session itself and the other peer carry on.
    EXPECT_EQ(m_net.iGetNetworkStatus(WL_SERVER_SESSION, kId, WL_CHECK_SESSION), 0);
    ASSERT_EQ(::write(b, "y", 1), 1);
    EXPECT_EQ(recvText(WL_SERVER_SESSION), "y");
    ::close(b);
}

TEST_F(WirelaneSessionTest, AClientWhoseServerLeavesIsClosed) {
    const int peer = connectClientToPeer();
    ::shutdown(peer, SHUT_RDWR);
    // After the peer shuts the connection down, the client session closes itself; status 1 is
    // reached only after some delay, hence the polling.
    EXPECT_TRUE(waitUntil(
        [&] { return m_net.iGetNetworkStatus(WL_CLIENT_SESSION, kId, WL_CHECK_SESSION) == 1; }));
    EXPECT_EQ(sendText(WL_CLIENT_SESSION, 0, "x"), 1);
}

TEST_F(WirelaneSessionTest, BlocksOf4096BytesGoAnd4097AreRefused) {
    const int peer = connectClientToPeer();
    // One byte over the 4096-byte block limit is refused with 1 and a parameter log line; 4096
    // bytes go through and arrive unchanged.
    std::vector<char> block(4097, 'q');
    EXPECT_EQ(m_net.iSendData(WL_CLIENT_SESSION, kId, 0, block.data(), 4097, 1000, 0), 1);
    EXPECT_EQ(logCount("[Wirelane] OTcpSession::iSend: Parameter error."), 1);
    ASSERT_EQ(m_net.iSendData(WL_CLIENT_SESSION, kId, 0, block.data(), 4096, 1000, 0), 0);
    std::vector<char> got(4096);
    ASSERT_TRUE(readExactly(peer, got.data(), got.size()));
    EXPECT_EQ(got, std::vector<char>(4096, 'q'));
}

TEST_F(WirelaneSessionTest, ABlockLargerThanTheGivenBufferIsRefusedAndKept) {
    const int peer = connectClientToPeer();
    ASSERT_EQ(::write(peer, "0123456789", 10), 10);
    char small[4];
    int length = 0;
    unsigned long socket = 0;
    ASSERT_TRUE(waitUntil([&] {
        // A 4-byte buffer against a 10-byte block answers 1 and reports 10 in length; polling is
        // needed until the bytes have reached the queue.
        return m_net.iRecvData(WL_CLIENT_SESSION, kId, socket, small, sizeof small, &length, 100) ==
                   1 &&
               length == 10;
    }));
    char big[16];
    // With a zero timeout the larger buffer gets the same block, showing the refused block was
    // kept.
    ASSERT_EQ(m_net.iRecvData(WL_CLIENT_SESSION, kId, socket, big, sizeof big, &length, 0), 0);
    EXPECT_EQ(std::string(big, 10), "0123456789");
}

TEST_F(WirelaneSessionTest, ASendThatTimesOutKeepsItsOwnCopyOfTheBlock) {
    const int peer = connectClientToPeer();
    // The peer reads nothing, so the kernel's buffers fill and a send waits, then times out.
    long sent = 0;
    bool timedOut = false;
    for (int i = 0; i < 20000 && !timedOut; ++i) {
        // Each block is filled with one letter cycling a to z, so its first byte tells which block
        // it was.
        auto block = std::make_unique<std::vector<char>>(4096, static_cast<char>('a' + i % 26));
        const int result = m_net.iSendData(WL_CLIENT_SESSION, kId, 0, block->data(), 4096, 20, 0);
        // The caller's buffer is gone at once, whatever the send still does.
        std::fill(block->begin(), block->end(), '#');
        block.reset();
        // A result of 1 marks the timeout and ends the loop; the peer reading nothing makes this
        // happen once the buffers are full.
        if (result == 1) timedOut = true;
        sent += 4096;
    }
    ASSERT_TRUE(timedOut);
    EXPECT_GE(logCount("send is returning FAIL because timeout"), 1);
    // Every byte that arrives is one of the blocks as they were, never the scribbled buffer.
    std::vector<char> got(static_cast<std::size_t>(sent));
    ASSERT_TRUE(readExactly(peer, got.data(), got.size()));
    // Only the first byte of each 4096-byte block is compared, which is enough to detect a block
    // overwritten with '#'.
    for (std::size_t i = 0; i < got.size(); i += 4096)
        ASSERT_EQ(got[i], static_cast<char>('a' + (i / 4096) % 26)) << i;
}

// A send the full socket cannot take at once waits for the worker's completion; each send's
// completion is handled once, whether by its caller or by the worker.
TEST_F(WirelaneSessionTest, ASendTheFullSocketCannotTakeWaitsForTheWorker) {
    const int peer = connectClientToPeer();
    std::vector<char> block(4096, 'b');
    int sends = 0;
    bool timedOut = false;
    while (!timedOut && sends < 20000) {
        timedOut = m_net.iSendData(WL_CLIENT_SESSION, kId, 0, block.data(), 4096, 20, 0) == 1;
        ++sends;
    }
    ASSERT_TRUE(timedOut);
    // Every block tried, including the one that timed out, plus the final 'z' block must arrive.
    const std::size_t total = static_cast<std::size_t>(sends + 1) * 4096;
    std::vector<char> got(total);
    bool whole = false;
    // The reader drains the socket while the last send waits, so that send can finish within its
    // 20000 ms.
    std::thread reader([&] { whole = readExactly(peer, got.data(), got.size(), 20000); });
    std::vector<char> last(4096, 'z');
    EXPECT_EQ(m_net.iSendData(WL_CLIENT_SESSION, kId, 0, last.data(), 4096, 20000, 0), 0);
    reader.join();
    ASSERT_TRUE(whole);
    // The 'z' block is last, so the timed-out block was written before it and not after.
    EXPECT_EQ(std::string(got.end() - 4096, got.end()), std::string(4096, 'z'));
    // Each send must be logged exactly once; the worker may log after the caller returns, hence
    // the polling.
    EXPECT_TRUE(waitUntil([&] { return logCount("[Send Data:4096]") == sends + 1; }))
        << logCount("[Send Data:4096]") << " of " << sends + 1;
}

// Blocks the worker queued come before bytes that wait in the socket, which the receiving
// thread takes itself; a stream taken partly by each arrives whole and in order.
TEST_F(WirelaneSessionTest, BlocksKeepTheirOrderWhoeverReceivesThem) {
    startServer();
    startClient(m_port);
    ASSERT_EQ(sendText(WL_CLIENT_SESSION, 0, "first"), 0);
    // "[Recv Data:0005]" marks the first block, so the second send happens only after the first is
    // already received.
    ASSERT_TRUE(waitUntil([&] { return logCount("[Recv Data:0005]") == 1; }));
    ASSERT_EQ(sendText(WL_CLIENT_SESSION, 0, "second!"), 0);
    EXPECT_EQ(recvText(WL_SERVER_SESSION), "first");
    EXPECT_EQ(recvText(WL_SERVER_SESSION), "second!");

    std::string sent;
    std::string got;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 3; ++i) {
            // Each text starts with its index in angle brackets, followed by round*97%3000 x's
            // (round 31 gives 3007%3000 = 7), so lengths vary and every text stays under 4096
            // bytes.
            const std::string text = "<" + std::to_string(round * 3 + i) + ">" +
                                     std::string(static_cast<std::size_t>(round * 97 % 3000), 'x');
            ASSERT_EQ(sendText(WL_CLIENT_SESSION, 0, text), 0);
            sent += text;
        }
        // Texts are gathered until as many bytes have come as were sent, and only the joined
        // string is compared, so block boundaries do not matter.
        while (got.size() < sent.size()) {
            const std::string text = recvText(WL_SERVER_SESSION);
            ASSERT_FALSE(text.empty()) << "round " << round;
            got += text;
        }
        ASSERT_EQ(got, sent) << "round " << round;
    }
}

TEST_F(WirelaneSessionTest, TheFacadeAnswersCodesAndLogsForBadCalls) {
    // Port 9 is never opened; a second add with the same type and id answers 0 yet leaves the
    // first descriptor in place.
    tNetSession d = sessionOf(WL_CLIENT_SESSION, kId, "127.0.0.1", 9);
    ASSERT_EQ(m_net.iAddNetSession(&d), 0);
    tNetSession other = sessionOf(WL_CLIENT_SESSION, kId, "127.0.0.2", 10);
    EXPECT_EQ(m_net.iAddNetSession(&other), 0);
    tNetSession got{};
    ASSERT_EQ(m_net.iGetNetSession(WL_CLIENT_SESSION, kId, &got), 0);
    EXPECT_STREQ(got.acIpAddress, "127.0.0.1") << "the first descriptor stays";
    char data[1] = {'x'};
    char buffer[8];
    int length = 0;
    unsigned long socket = 0;
    // Every call runs while the array is built, in order, so all their log lines exist before the
    // loop checks them.
    struct Case {
        const char* what;
        int result;
        int expected;
        const char* line;
    } cases[] = {
        {"add null", m_net.iAddNetSession(nullptr), 7051, nullptr},
        {"update null", m_net.iUpdateNetSession(nullptr), 7051, nullptr},
        {"remove missing", m_net.iRemoveSession(0, 99), 7052,
         "[Wirelane] ONetwork::iRemoveSession: Invalid session ID."},
        {"start missing", m_net.iStartNetworkService(0, 99), 7052,
         "[Wirelane] ONetwork::iStartNetworkService: Invalid session ID."},
        {"stop missing", m_net.iStopNetworkService(0, 99), 7052,
         "[Wirelane] ONetwork::iStopNetworkService: Invalid session ID."},
        {"send missing", m_net.iSendData(0, 99, 0, data, 1, 10, 0), 7052,
         "[Wirelane] ONetwork::iSendData: Invalid session ID."},
        {"send empty", m_net.iSendData(0, kId, 0, data, 0, 10, 0), 1,
         "[Wirelane] ONetwork::iSendData: Invalid parameter."},
        {"recv missing", m_net.iRecvData(0, 99, socket, buffer, &length, 10), 7052,
         "[Wirelane] ONetwork::iRecvData: Invalid session ID."},
        {"recv null", m_net.iRecvData(0, kId, socket, nullptr, &length, 10), 1,
         "[Wirelane] ONetwork::iRecvData: Invalid parameter."},
        {"get missing", m_net.iGetNetSession(0, 99, &got), 7052,
         "[Wirelane] ONetwork::iGetNetSession: Invalid session ID."},
        {"get null", m_net.iGetNetSession(0, kId, nullptr), 1,
         "[Wirelane] ONetwork::iGetNetSession: Invalid parameter."},
        {"status kind 4", m_net.iGetNetworkStatus(0, kId, 4), 1,
         "[Wirelane] ONetwork::iGetNetworkStatus: Unknown ping type."},
        {"status kind 3 missing", m_net.iGetNetworkStatus(0, 99, 3), 1,
         "[Wirelane] ONetwork::iGetNetworkStatus: Invalid session ID."},
        {"status kind 1 missing", m_net.iGetNetworkStatus(0, 99, 1), 1, nullptr},
        {"status kind 2 missing", m_net.iGetNetworkStatus(0, 99, 2), 1, nullptr},
        {"status kind 0 existing", m_net.iGetNetworkStatus(0, kId, 0), 0, nullptr},
        {"status kind 3 closed", m_net.iGetNetworkStatus(0, kId, 3), 1, nullptr},
        {"check without address", m_net.iGetNetworkStatus(nullptr, 2, 80), 1,
         "[Wirelane] OTcpSession::iGetStatus: Parameter error."},
    };
    // Where a log line is expected, at least one copy must be present; cases with no line check
    // only the code.
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
        if (c.line) {
            EXPECT_GE(logCount(c.line), 1) << c.what;
        }
    }
}

TEST_F(WirelaneSessionTest, UpdateAppliesAtTheNextOpenAndStopAllLogsTheOkLine) {
    int port = 0;
    const int listener = listenPeer(&port);
    // No one listens on a fresh free port, so the first start answers 1; the update then sets the
    // listener's port and iReserved.
    tNetSession d = sessionOf(WL_CLIENT_SESSION, kId, "127.0.0.1", freePort());
    ASSERT_EQ(m_net.iAddNetSession(&d), 0);
    EXPECT_EQ(m_net.iStartNetworkService(WL_CLIENT_SESSION, kId), 1) << "nobody listens there";
    d.iPort = port;
    d.iReserved = 1234;
    ASSERT_EQ(m_net.iUpdateNetSession(&d), 0);
    // Start and stop are called with -1 as the id; after the stop, status 1 shows the session
    // closed.
    EXPECT_EQ(m_net.iStartNetworkService(WL_CLIENT_SESSION, -1), 0);
    tNetSession got{};
    ASSERT_EQ(m_net.iGetNetSession(WL_CLIENT_SESSION, kId, &got), 0);
    EXPECT_EQ(got.iReserved, 1234);
    EXPECT_EQ(m_net.iStopNetworkService(WL_CLIENT_SESSION, -1), 0);
    EXPECT_EQ(logCount("[Wirelane] ONetwork::iStopNetworkService: Stop session [-1] OK."), 1);
    EXPECT_EQ(m_net.iGetNetworkStatus(WL_CLIENT_SESSION, kId, WL_CHECK_SESSION), 1);
    EXPECT_EQ(m_net.iRemoveSession(WL_CLIENT_SESSION, kId), 0);
    // The second removal finds nothing and answers the missing-id code 7052.
    EXPECT_EQ(m_net.iRemoveSession(WL_CLIENT_SESSION, kId), 7052);
    ::close(listener);
}

TEST_F(WirelaneSessionTest, TheTcpCheckAnswersForAListenerAndARefusal) {
    int port = 0;
    const int listener = listenPeer(&port);
    char address[] = "127.0.0.1";
    // The check connects to a listening port and answers 0.
    EXPECT_EQ(m_net.iGetNetworkStatus(address, WL_CHECK_TCP, static_cast<short>(port)), 0);
    ::close(listener);
    // Once the listener is closed, the connect is refused and the check answers 1; the logged
    // 0x274d is 10061 in hexadecimal.
    EXPECT_EQ(m_net.iGetNetworkStatus(address, WL_CHECK_TCP, static_cast<short>(port)), 1);
    EXPECT_EQ(logCount("[Wirelane] OTcpSession::iGetStatus: connect return error:0x274d"), 1);
    tNetSession server = sessionOf(WL_SERVER_SESSION, kId, "127.0.0.1", port);
    ASSERT_EQ(m_net.iAddNetSession(&server), 0);
    // A server session answers 0 to this check without anything listening on its port.
    EXPECT_EQ(m_net.iGetNetworkStatus(WL_SERVER_SESSION, kId, WL_CHECK_TCP), 0)
        << "a server session is not checked";
}

}  // namespace
}  // namespace wirelane
