// The TCP/IP channel on real loopback sockets: one channel per address and ports, reads straight
// from the connection or through the receive buffer, the listening port with its accepted
// connections, the retried write, the bounded receive buffer, the end of the worker at close,
// the failures of the connection with their lines, and unasked data for listeners.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "LoopbackPeer.h"
#include "NetFixture.h"
#include "TestRequester.h"
#include "linkhost/net/TcpipComm.h"
#include "linkhost/net/TcpipOptions.h"

namespace linkhost {
namespace {

using kova::ErrorCode;
using kova::testsupport::waitUntil;
using testing::LoopbackPeer;
using testing::NetTest;
using testing::TestRequester;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace err = kova::err;

// Builds a zeroed connection record, so every field the arguments do not set is 0, and a receive
// port of 0 means the channel gets no listening port.
tTCPIPInfo Info(const std::string& address, std::int32_t sendPort, std::int32_t receivePort = 0,
                std::int32_t linkMode = 0) {
    tTCPIPInfo info{};
    // Copies at most the size of the field and writes no terminator of its own; a shorter address
    // stays NUL-terminated only because the record was zeroed first, while one that fills the
    // field has no NUL at all.
    std::memcpy(info.ipAddress, address.data(), std::min(address.size(), sizeof info.ipAddress));
    info.iSendPort = sendPort;
    info.iReceivePort = receivePort;
    info.iLinkMode = linkMode;
    return info;
}

// One counted reference to a channel.
class ChannelRef {
  public:
    // Takes over a reference the caller already holds, such as the one CreateInstance hands out;
    // it adds none of its own.
    explicit ChannelRef(CTcpipComm* channel = nullptr) : m_channel(channel) {}
    // Copying is forbidden so that each reference is released exactly once.
    ChannelRef(const ChannelRef&) = delete;
    ChannelRef& operator=(const ChannelRef&) = delete;
    ~ChannelRef() { Reset(); }
    // Releases the held reference before taking the new pointer; Reset() with no argument just
    // drops the reference.
    void Reset(CTcpipComm* channel = nullptr) {
        if (m_channel) m_channel->Release();
        m_channel = channel;
    }
    CTcpipComm* operator->() const { return m_channel; }
    CTcpipComm* get() const { return m_channel; }

  private:
    CTcpipComm* m_channel;
};

class TcpipCommTest : public NetTest {
  protected:
    // Drops the channel before its remote peer, and puts the loopback-only option back so a case
    // that set it does not change the tests after it.
    void TearDown() override {
        m_channel.Reset();
        m_remote.reset();
        GetTcpipOptions().listenOnLoopback = false;
        NetTest::TearDown();
    }
    // Creates the channel only on the first call; later calls ignore the ports and return the same
    // channel, which is why tests that loop call m_channel.Reset() before asking again.
    CTcpipComm& Channel(std::uint16_t sendPort, std::uint16_t receivePort = 0) {
        if (!m_channel.get()) {
            const tTCPIPInfo info = Info("127.0.0.1", sendPort, receivePort);
            m_channel.Reset(CTcpipComm::CreateInstance(&info));
        }
        return *m_channel.get();
    }
    // A remote peer and a channel to it with a listening port of its own, open and listening.
    bool OpenListening() {
        m_remote = std::make_unique<LoopbackPeer>();
        m_listenPort = testing::FreePort();
        CTcpipComm& channel = Channel(m_remote->Port(), m_listenPort);
        // Fails when the open fails or when the worker has not started listening by the time
        // waitUntil gives up.
        return channel.open(&a) && waitUntil([&] { return channel.IsListening(); });
    }
    ErrorCode Write(const std::string& bytes) {
        std::uint32_t written = 0;
        // The count of bytes written is discarded; only the result matters to the tests, with a
        // 5000 ms time-out.
        return m_channel->Write(&a, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                &written, 5000, 0, nullptr);
    }
    std::pair<ErrorCode, std::string> Read(std::uint32_t length, std::uint32_t timeout) {
        std::string buffer(length, '\0');
        std::uint32_t received = 0;
        const ErrorCode result = m_channel->Read(&a, buffer.data(), length, &received, timeout, 0);
        // Shrinks the buffer to the bytes actually received, so a read that gets 3 of 100 bytes
        // returns a 3-character string.
        buffer.resize(received);
        return {result, buffer};
    }
    // Reads until `length` bytes came or a read times out.
    std::string ReadAll(std::size_t length) {
        std::string all;
        while (all.size() < length) {
            const auto [result, bytes] =
                Read(static_cast<std::uint32_t>(length - all.size()), 2000);
            if (result != err::kSuccess) break;
            all += bytes;
        }
        return all;
    }

    // The requester that every open, read and write in the helpers passes.
    TestRequester a;
    TestRequester b;
    ChannelRef m_channel;
    std::unique_ptr<LoopbackPeer> m_remote;
    std::uint16_t m_listenPort = 0;
};

TEST_F(TcpipCommTest, OneChannelPerAddressAndPortsWhateverTheLinkMode) {
    EXPECT_EQ(CTcpipComm::CreateInstance(nullptr), nullptr);
    // Send ports 0 and 65536 and receive ports -1 and 65536 are rejected; a receive port of 0 is
    // accepted elsewhere and means no listening port.
    for (const tTCPIPInfo& bad : {Info("127.0.0.1", 0), Info("127.0.0.1", 65536),
                                  Info("127.0.0.1", 4000, -1), Info("127.0.0.1", 4000, 65536)})
        EXPECT_EQ(CTcpipComm::CreateInstance(&bad), nullptr)
            << static_cast<int>(bad.iSendPort) << " " << static_cast<int>(bad.iReceivePort);
    // Each of the four rejected records logs one line.
    EXPECT_EQ(LogStarting("CTcpipComm: ports out of range"), 4u);
    const tTCPIPInfo first = Info("127.0.0.1", 4000, 4001, 0);
    const tTCPIPInfo otherMode = Info("127.0.0.1", 4000, 4001, 7);
    ChannelRef one(CTcpipComm::CreateInstance(&first));
    ChannelRef two(CTcpipComm::CreateInstance(&otherMode));
    ASSERT_NE(one.get(), nullptr);
    // The same address and ports give back the same channel, even though the link mode differs.
    EXPECT_EQ(one.get(), two.get());
    EXPECT_EQ(one->LinkMode(), 0) << "the first creator's mode stays";
    EXPECT_STREQ(one->GetClassName(), "CTcpipComm");
    // A different send port, a different receive port, or the same host spelled differently each
    // make a separate channel, so two are listed while `three` lives.
    for (const tTCPIPInfo& other : {Info("127.0.0.1", 4002, 4001), Info("127.0.0.1", 4000, 0),
                                    Info("localhost", 4000, 4001)}) {
        ChannelRef three(CTcpipComm::CreateInstance(&other));
        EXPECT_NE(three.get(), one.get()) << other.ipAddress;
        EXPECT_EQ(CTcpipComm::InstanceCount(), 2u);
    }
    // `one` and `two` are references to the same channel, so dropping `two` leaves it listed; only
    // the last release removes it.
    two.Reset();
    EXPECT_EQ(CTcpipComm::InstanceCount(), 1u);
    one.Reset();
    EXPECT_EQ(CTcpipComm::InstanceCount(), 0u) << "a channel leaves the list with its last user";
}

TEST_F(TcpipCommTest, KeepsTheWholeAddressTheRecordCanHold) {
    const std::string name(60, 'h');
    // The 60-character name is longer than the field, so the copy fills the field without a
    // terminator.
    const tTCPIPInfo info = Info(name, 4000);  // the field holds 50 characters, none a NUL
    ChannelRef channel(CTcpipComm::CreateInstance(&info));
    // The channel keeps the first 49 characters, one fewer than the field, which leaves room for
    // the terminator.
    EXPECT_EQ(channel->RemoteAddress(), name.substr(0, 49));
    tCommCfg2 config{};
    ASSERT_TRUE(channel->GetDefaultConfig(&config));
    const eCommType type = config.eCommType;
    char* extension = config.pcExtern;
    EXPECT_EQ(type, COMM_TCPIP);
    EXPECT_EQ(extension, nullptr);
    // The default configuration reports the same truncated address as RemoteAddress.
    EXPECT_EQ(std::string(config.unCommInfo.sTCPIPInfo.ipAddress), name.substr(0, 49));
}

TEST_F(TcpipCommTest, WithoutListeningPortReadsComeStraightFromTheConnection) {
    LoopbackPeer peer;
    CTcpipComm& channel = Channel(peer.Port());
    ASSERT_TRUE(channel.open(&a));
    EXPECT_EQ(channel.GetName(0, 0), "127.0.0.1:" + std::to_string(peer.Port()));
    // The peer sees one connection right after open, so the channel connects at open rather than
    // at the first write.
    ASSERT_TRUE(waitUntil([&] { return peer.Open() == 1; }));
    EXPECT_FALSE(channel.HasWorker()) << "no thread without a listening port or listeners";
    peer.Send("abc");
    const auto start = Clock::now();
    EXPECT_EQ(Read(100, 5000), std::make_pair(err::kSuccess, std::string("abc")));
    // The read asks for 100 bytes with 5000 ms to wait, but it must return as soon as the 3
    // available bytes are in, well before the time-out.
    EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "a read returns after the first bytes";
    EXPECT_EQ(Write("hello"), err::kSuccess);
    ASSERT_TRUE(waitUntil([&] { return peer.Received() == "hello"; }));
    channel.close(&a);
    EXPECT_FALSE(channel.IsConnected());
    // Each write traces one line with its byte count, here 5.
    EXPECT_EQ(LogCount("SEND TO TCPIP(127.0.0.1:" + std::to_string(peer.Port()) + "): 5"), 1u);
}

TEST_F(TcpipCommTest, AcceptedPeersAndTheClientConnectionShareOneBufferInArrivalOrder) {
    ASSERT_TRUE(OpenListening());
    CTcpipComm& channel = *m_channel.get();
    LoopbackPeer& remote = *m_remote;
    const std::uint16_t listenPort = m_listenPort;
    const int first = testing::ConnectTo(listenPort);
    const int second = testing::ConnectTo(listenPort);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 2; }));
    // The channel's own client connection to the remote counts as a second source besides the two
    // accepted peers.
    ASSERT_TRUE(waitUntil([&] { return remote.Open() == 1; }));
    const std::string pieces[] = {"one,", "two,", "three,", "four"};
    std::size_t expected = 0;
    for (int i = 0; i < 4; ++i) {
        // Pieces 0 and 3 come from the accepted peers (first, then second), and pieces 1 and 2
        // from the remote, so the sources alternate.
        if (i % 3 == 0)
            testing::SendAll(i == 0 ? first : second, pieces[i]);
        else
            remote.Send(pieces[i]);
        expected += pieces[i].size();
        // Waiting until the buffer holds each piece before sending the next fixes the arrival
        // order, which the concatenated read then checks.
        ASSERT_TRUE(waitUntil([&] { return channel.Received().Count() == expected; }));
    }
    EXPECT_EQ(ReadAll(expected), "one,two,three,four");
    ::close(first);
    ::close(second);
    // Closing the peers must remove them from the channel's accepted connections.
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 0; }));
    channel.close(&a);
}

TEST_F(TcpipCommTest, AWriteAfterThePeerWentAwayGoesOutOnANewConnection) {
    // Covers both an orderly close (false) and a reset (true) by the peer.
    for (const bool reset : {false, true}) {
        LoopbackPeer peer;
        // Dropped first so that Channel creates a new channel for this peer's port.
        m_channel.Reset();
        CTcpipComm& channel = Channel(peer.Port());
        ASSERT_TRUE(channel.open(&a));
        ASSERT_EQ(Write("first"), err::kSuccess);
        ASSERT_TRUE(waitUntil([&] { return peer.Received() == "first"; }));
        // The peer drops every connection it holds, so the next write finds its connection gone.
        peer.DropAll(reset);
        EXPECT_EQ(Write("again"), err::kSuccess) << reset;
        ASSERT_TRUE(waitUntil([&] { return peer.Received() == "firstagain"; })) << reset;
        // A second accept at the peer shows that the write connected again instead of failing.
        EXPECT_EQ(peer.Accepted(), 2) << reset;
        channel.close(&a);
    }
}

TEST_F(TcpipCommTest, APeerThatConnectsAndLeavesAtOnceLeavesNothingBehind) {
    ASSERT_TRUE(OpenListening());
    CTcpipComm& channel = *m_channel.get();
    const std::uint16_t listenPort = m_listenPort;
    for (const bool reset : {false, true}) {
        const int peer = testing::ConnectTo(listenPort);
        ASSERT_GE(peer, 0);
        // Each short-lived peer leaves at once, once by an orderly close and once by a reset.
        reset ? testing::Reset(peer) : (void)::close(peer);
    }
    const int stays = testing::ConnectTo(listenPort);
    // Only the connection that stays is counted, so the two that left are not among the accepted
    // connections.
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 1; }));
    ::close(stays);
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 0; }));
    channel.close(&a);
}

TEST_F(TcpipCommTest, CloseEndsTheWorkerPromptlyAndFreesTheListeningPort) {
    ASSERT_TRUE(OpenListening());
    CTcpipComm& channel = *m_channel.get();
    const std::uint16_t listenPort = m_listenPort;
    const int idle = testing::ConnectTo(listenPort);
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 1; }));
    const auto start = Clock::now();
    channel.close(&a);
    // Close must finish within a second even while an accepted connection sits idle.
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_FALSE(channel.HasWorker());
    EXPECT_FALSE(channel.IsListening());
    EXPECT_EQ(channel.AcceptedCount(), 0u);
    char byte;
    // A recv returning 0 means the channel closed the accepted connection in an orderly way.
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "the accepted connection was closed";
    ::close(idle);
    EXPECT_LT(testing::ConnectTo(listenPort), 0) << "nobody listens any more";
    // A closed channel can be opened again and listens once more on the same port.
    ASSERT_TRUE(channel.open(&a)) << "and the line opens again";
    EXPECT_TRUE(waitUntil([&] { return channel.IsListening(); }));
    channel.close(&a);
}

TEST_F(TcpipCommTest, APeerFloodingDataNobodyReadsIsBoundedAndTheDropIsTraced) {
    TraceLevel(0);  // no transfer dumps: only the lines of the drop
    ASSERT_TRUE(OpenListening());
    CTcpipComm& channel = *m_channel.get();
    LoopbackPeer& remote = *m_remote;
    const std::uint16_t listenPort = m_listenPort;
    const int flood = testing::ConnectTo(listenPort);
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 1; }));
    // Three 1 MiB blocks, 3145728 bytes in all, none of them read while they arrive.
    constexpr std::uint32_t kBlock = 1 << 20;
    for (char c : {'a', 'b', 'c'}) testing::SendAll(flood, std::string(kBlock, c));
    ::close(flood);
    // The close comes after every byte: once the connection is gone all of them were handled.
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 0; }, std::chrono::seconds(20)));
    // The buffer stops growing at its cap: the 3145728 bytes sent less the 2097152 dropped leave
    // 1048576, the cap.
    EXPECT_EQ(channel.Received().Count(), RingBuffer::kMaxGrowableCapacity);
    EXPECT_EQ(channel.Received().Capacity(), RingBuffer::kMaxGrowableCapacity);
    // Dropping removes the oldest bytes, so only the last block, all 'c', is left to read.
    EXPECT_EQ(ReadAll(kBlock), std::string(kBlock, 'c')) << "the newest bytes stay";
    channel.close(&a);
    const std::string name = "(127.0.0.1:" + std::to_string(remote.Port()) + ")";
    // The full buffer is reported once, when dropping starts, and not on every drop; the name in
    // the line is the channel's remote address.
    EXPECT_EQ(LogStarting("RECV BUFFER FULL" + name), 1u) << "one line when dropping starts";
    // At close a summary line gives the total of unread bytes dropped, 2097152 here.
    EXPECT_EQ(LogCount("RECV BUFFER" + name + ": 2097152 bytes of unread data dropped in all"), 1u);
}

TEST_F(TcpipCommTest, TheListeningPortBindsWhereTheOptionSays) {
    struct Case {
        bool loopbackOnly;
        std::string where;
    } cases[] = {{false, "0.0.0.0"}, {true, "127.0.0.1"}};
    for (const Case& c : cases) {
        LoopbackPeer remote;
        GetTcpipOptions().listenOnLoopback = c.loopbackOnly;
        const std::uint16_t listenPort = testing::FreePort();
        // Each case needs a new channel, since the option is read when the listening port binds.
        m_channel.Reset();
        CTcpipComm& channel = Channel(remote.Port(), listenPort);
        ASSERT_TRUE(channel.open(&a));
        ASSERT_TRUE(waitUntil([&] { return channel.IsListening(); }));
        EXPECT_EQ(LogCount("Listen: " + c.where + ":" + std::to_string(listenPort) + " ok"), 1u);
        const int peer = testing::ConnectTo(listenPort);
        EXPECT_GE(peer, 0);
        ::close(peer);
        channel.close(&a);
    }
}

TEST_F(TcpipCommTest, ARefusedConnectionAndAnUnknownHostFailTheOpenWithTheirLines) {
    const std::uint16_t nobody = testing::FreePort();
    struct Case {
        std::string address;
        std::string line;
    } cases[] = {
        {"127.0.0.1", "Connect: 127.0.0.1:" + std::to_string(nobody) + " error - 10061"},
        {"no-such-host.invalid", "Connect: host no-such-host.invalid not found - 11001"},
    };
    for (const Case& c : cases) {
        const tTCPIPInfo info = Info(c.address, nobody);
        ChannelRef channel(CTcpipComm::CreateInstance(&info));
        // Nobody listens on the free port and the host name cannot resolve, so each open fails and
        // logs its own line once.
        EXPECT_FALSE(channel->open(&a)) << c.address;
        // A failed open leaves the requester unregistered.
        EXPECT_EQ(channel->Users(), 0);
        EXPECT_EQ(LogCount(c.line), 1u) << c.address;
    }
    // A listening channel that cannot connect starts no worker that outlives the failed open.
    const tTCPIPInfo info = Info("127.0.0.1", nobody, testing::FreePort());
    ChannelRef listening(CTcpipComm::CreateInstance(&info));
    EXPECT_FALSE(listening->open(&a));
    EXPECT_FALSE(listening->HasWorker());
}

TEST_F(TcpipCommTest, ListenersGetDataFromBothDirectionsAndRefusedDataWaitForTheRead) {
    LoopbackPeer remote;
    const std::uint16_t listenPort = testing::FreePort();
    CTcpipComm& channel = Channel(remote.Port(), listenPort);
    // A requester made with false is the one that does not take the data it is offered.
    TestRequester refuses(false);
    ASSERT_TRUE(channel.open(&a));
    ASSERT_TRUE(channel.open(&refuses));
    channel.AddListener(&a);
    ASSERT_TRUE(waitUntil([&] { return channel.IsListening(); }));
    ASSERT_TRUE(waitUntil([&] { return remote.Open() == 1; }));
    const int peer = testing::ConnectTo(listenPort);
    ASSERT_TRUE(waitUntil([&] { return channel.AcceptedCount() == 1; }));
    remote.Send("from the remote,");
    // Data from the client connection reach the listener without any read.
    ASSERT_TRUE(waitUntil([&] { return a.Offered() == "from the remote,"; }));
    testing::SendAll(peer, "from a peer");
    ASSERT_TRUE(waitUntil([&] { return a.Offered() == "from the remote,from a peer"; }));
    // Data a listener took are not copied into the receive buffer.
    EXPECT_EQ(channel.Received().Count(), 0u) << "taken data are not kept";
    channel.RemoveListener(&a);
    channel.AddListener(&refuses);
    testing::SendAll(peer, "kept");
    // When the only listener does not take the data, they stay in the receive buffer until a read
    // collects them.
    EXPECT_EQ(ReadAll(4), "kept");
    channel.RemoveListener(&refuses);
    ::close(peer);
    // Each of the two opens is matched by its own close.
    channel.close(&refuses);
    channel.close(&a);
}

TEST_F(TcpipCommTest, ListenersWithoutListeningPortReadTheClientConnection) {
    LoopbackPeer remote;
    CTcpipComm& channel = Channel(remote.Port());
    ASSERT_TRUE(channel.open(&a));
    // With listeners but no listening port, the worker reads the client connection itself.
    channel.AddListener(&a);
    ASSERT_TRUE(waitUntil([&] { return remote.Open() == 1; }));
    remote.Send("event");
    ASSERT_TRUE(waitUntil([&] { return a.Offered() == "event"; }));
    channel.RemoveListener(&a);
    // Removing the last listener ends the worker when there is no listening port.
    EXPECT_FALSE(channel.HasWorker());
    // The worker took the connection with it; the next write connects again.
    EXPECT_EQ(Write("more"), err::kSuccess);
    ASSERT_TRUE(waitUntil([&] { return remote.Received() == "more"; }));
    channel.close(&a);
}

}  // namespace
}  // namespace linkhost
