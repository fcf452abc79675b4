// Completion ports: posts and time-outs, failures that carry their record and code, closing, and
// one worker taking the completions of several sockets in order per socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IoTesting.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;

class CompletionPortTest : public testsupport::RootedTest {};

// Reads exactly `length` bytes from a plain descriptor; false on its end or an error.
bool readExactly(int fd, char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::recv(fd, data, length, 0);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// What an epoll set of this process (the I/O service's) watches `fd` for, as the kernel shows it
// in /proc/self/fdinfo; nullopt when no epoll set holds it.
std::optional<std::uint32_t> epollInterestOf(int fd) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:[eventpoll]") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            std::istringstream fields(line);  // "tfd: 7 events: 80002019 data: ..."
            std::string tfdKey;
            std::string eventsKey;
            int target = -1;
            std::string events;
            if (fields >> tfdKey >> target >> eventsKey >> events && tfdKey == "tfd:" &&
                target == fd)
                return static_cast<std::uint32_t>(std::stoul(events, nullptr, 16));
        }
    }
    return std::nullopt;
}

TEST_F(CompletionPortTest, PostedPacketsComeOutInOrderAndAnEmptyPortTimesOut) {
    const CompletionPort port = CompletionPort::create();
    Overlapped a;
    Overlapped b;
    ASSERT_TRUE(port.post(10, 1, &a));
    ASSERT_TRUE(port.post(20, 255, &b));
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    Overlapped* record = nullptr;
    ASSERT_TRUE(port.get(&bytes, &key, &record, 0));
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(record, &a);
    ASSERT_TRUE(port.get(&bytes, &key, &record, 0));
    EXPECT_EQ(key, 255u);
    EXPECT_EQ(record, &b);
    EXPECT_FALSE(port.get(&bytes, &key, &record, 20));
    EXPECT_EQ(lastError(), err::kWaitTimeout);
    EXPECT_EQ(record, nullptr);
}

TEST_F(CompletionPortTest, ClosingThePortWakesItsWaiters) {
    const CompletionPort port = CompletionPort::create();
    ErrorCode seen = 0;
    std::thread worker([&] {
        std::uint32_t bytes = 0;
        std::uintptr_t key = 0;
        Overlapped* record = nullptr;
        EXPECT_FALSE(port.get(&bytes, &key, &record, sync::kInfinite));
        seen = lastError();
    });
    port.close();
    worker.join();
    EXPECT_EQ(seen, kErrorAbandonedWait0);
    EXPECT_FALSE(port.post(0, 0, nullptr));
}

TEST_F(CompletionPortTest, AFailedOperationComesOutWithItsRecordAndCode) {
    TcpPair pair = connectedPair();
    const CompletionPort port = CompletionPort::create();
    ASSERT_TRUE(port.associate(pair.client, 3));
    EXPECT_FALSE(port.associate(pair.client, 4));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    char buffer[8];
    WsaBuf b{sizeof buffer, buffer};
    std::uint32_t flags = 0;
    Overlapped reset;
    ASSERT_FALSE(wsaRecv(pair.client, {&b, 1}, nullptr, &flags, &reset));
    ASSERT_EQ(lastError(), err::kIoPending);
    resetAndClose(pair.server);
    std::uint32_t bytes = 99;
    std::uintptr_t key = 0;
    Overlapped* record = nullptr;
    EXPECT_FALSE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(lastError(), err::kWsaEconnreset);
    EXPECT_EQ(record, &reset);
    EXPECT_EQ(key, 3u);
    EXPECT_EQ(bytes, 0u);

    Overlapped cancelled;
    TcpPair other = connectedPair();
    ASSERT_TRUE(port.associate(other.client, 5));
    ASSERT_FALSE(wsaRecv(other.client, {&b, 1}, nullptr, &flags, &cancelled));
    ASSERT_TRUE(cancelIo(other.client));
    EXPECT_FALSE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(lastError(), err::kOperationAborted);
    EXPECT_EQ(record, &cancelled);
    EXPECT_EQ(key, 5u);
}

TEST_F(CompletionPortTest, ImmediateSuccessStillPostsAndImmediateFailureDoesNot) {
    TcpPair pair = connectedPair();
    const CompletionPort port = CompletionPort::create();
    ASSERT_TRUE(port.associate(pair.client, 1));
    char data[] = "now";
    WsaBuf b{3, data};
    Overlapped sent;
    std::uint32_t bytes = 0;
    ASSERT_TRUE(wsaSend(pair.client, {&b, 1}, &bytes, 0, &sent));
    EXPECT_EQ(bytes, 3u);
    std::uintptr_t key = 0;
    Overlapped* record = nullptr;
    ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(record, &sent);
    ASSERT_TRUE(shutdownSocket(pair.client, SHUT_WR));
    Overlapped refused;
    EXPECT_FALSE(wsaSend(pair.client, {&b, 1}, &bytes, 0, &refused));
    EXPECT_EQ(lastError(), err::kWsaEshutdown);
    EXPECT_FALSE(port.get(&bytes, &key, &record, 50));
    EXPECT_EQ(lastError(), err::kWaitTimeout);
}

// Several connections on one port and one worker: each connection's sends complete in the
// order they were started, its receives bring the peer's bytes in order, and every completion
// carries its connection's key.
TEST_F(CompletionPortTest, OneWorkerTakesSeveralSocketsInOrderPerSocket) {
    constexpr int kSockets = 3;
    constexpr int kSends = 40;
    constexpr std::uint32_t kBlock = 512;
    constexpr std::size_t kStream = kSends * kBlock;
    struct Send {
        Overlapped overlapped;
        std::vector<char> data;
        int index = 0;
        std::uintptr_t key = 0;
    };
    struct Recv {
        Overlapped overlapped;
        char buffer[1024];
        std::vector<char> got;
    };
    const CompletionPort port = CompletionPort::create();
    std::vector<TcpPair> pairs(kSockets);
    std::vector<Recv> recvs(kSockets);
    std::vector<std::unique_ptr<Send>> sends;
    std::map<const Overlapped*, const Send*> sendOf;
    for (int s = 0; s < kSockets; ++s) {
        pairs[s] = connectedPair();
        ASSERT_TRUE(port.associate(pairs[s].client, 100 + s));
        ASSERT_TRUE(port.associate(pairs[s].server, 200 + s));
    }
    for (int i = 0; i < kSends; ++i) {
        for (int s = 0; s < kSockets; ++s) {
            auto send = std::make_unique<Send>();
            send->index = i;
            send->key = 100 + s;
            send->data.assign(kBlock, static_cast<char>('a' + (i + s) % 26));
            sendOf[&send->overlapped] = send.get();
            sends.push_back(std::move(send));
        }
    }
    auto postRecv = [&](int s) {
        WsaBuf b{sizeof recvs[s].buffer, recvs[s].buffer};
        std::uint32_t flags = 0;
        return started(wsaRecv(pairs[s].server, {&b, 1}, nullptr, &flags, &recvs[s].overlapped));
    };
    // The worker re-posts each receive until its stream is whole, checks the order of the sends,
    // and ends once every send and every stream is done.
    std::map<std::uintptr_t, int> nextSend;
    std::thread worker([&] {
        int sendsLeft = kSockets * kSends;
        int streamsLeft = kSockets;
        while (sendsLeft > 0 || streamsLeft > 0) {
            std::uint32_t bytes = 0;
            std::uintptr_t key = 0;
            Overlapped* record = nullptr;
            const bool ok = port.get(&bytes, &key, &record, 10000);
            if (!ok || !record) {
                ADD_FAILURE() << "worker: " << lastError();
                return;
            }
            if (key >= 200) {
                Recv& r = recvs[key - 200];
                EXPECT_EQ(record, &r.overlapped);
                r.got.insert(r.got.end(), r.buffer, r.buffer + bytes);
                if (r.got.size() >= kStream || bytes == 0)
                    --streamsLeft;
                else if (!postRecv(static_cast<int>(key - 200)))
                    return;
                continue;
            }
            const Send* send = sendOf.at(record);
            EXPECT_EQ(send->key, key);
            EXPECT_EQ(send->index, nextSend[key]++);
            EXPECT_EQ(bytes, kBlock);
            --sendsLeft;
        }
    });
    for (int s = 0; s < kSockets; ++s) ASSERT_TRUE(postRecv(s));
    for (auto& send : sends) {
        WsaBuf b{kBlock, send->data.data()};
        ASSERT_TRUE(started(
            wsaSend(pairs[send->key - 100].client, {&b, 1}, nullptr, 0, &send->overlapped)));
    }
    worker.join();
    for (int s = 0; s < kSockets; ++s) {
        EXPECT_EQ(nextSend[100 + s], kSends);
        std::vector<char> want;
        for (int i = 0; i < kSends; ++i)
            want.insert(want.end(), kBlock, static_cast<char>('a' + (i + s) % 26));
        EXPECT_EQ(recvs[s].got, want) << "socket " << s;
    }
}

// A receive taken from a port after one that emptied the socket is not tried at once: the bytes
// must still reach it whether they come before it starts (while no receive was pending), after
// it starts, or as the peer's close; also while an event selection keeps the socket watched.
TEST_F(CompletionPortTest, AReceiveAfterADrainingOneGetsWhatComesBeforeOrAfterItStarts) {
    enum class Arrival { BeforeStart, AfterStart, PeerCloses };
    struct Case {
        Arrival arrival;
        bool selected;
    };
    for (const auto [arrival, selected] :
         {Case{Arrival::BeforeStart, false}, Case{Arrival::AfterStart, false},
          Case{Arrival::PeerCloses, false}, Case{Arrival::BeforeStart, true},
          Case{Arrival::PeerCloses, true}}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(arrival) << " selected " << selected);
        TcpPair pair = connectedPair();
        const CompletionPort port = CompletionPort::create();
        ASSERT_TRUE(port.associate(pair.server, 7));
        const sync::Event selection = sync::Event::create(sync::ResetMode::Manual, false);
        if (selected) {
            ASSERT_TRUE(eventSelect(pair.server, selection, kFdRead | kFdClose));
        }
        const int peer = pair.client.descriptor();
        char buffer[4096];
        WsaBuf b{sizeof buffer, buffer};
        Overlapped first;
        Overlapped second;
        std::uint32_t flags = 0;
        std::uint32_t bytes = 0;
        std::uintptr_t key = 0;
        Overlapped* record = nullptr;
        ASSERT_TRUE(started(wsaRecv(pair.server, {&b, 1}, nullptr, &flags, &first)));
        ASSERT_EQ(::send(peer, "one", 3, 0), 3);
        ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
        ASSERT_EQ(record, &first);
        ASSERT_EQ(bytes, 3u);  // shorter than asked: the socket is empty now

        const auto arrive = [&] {
            if (arrival == Arrival::PeerCloses)
                pair.client.close();
            else
                ASSERT_EQ(::send(peer, "two", 3, 0), 3);
        };
        if (arrival != Arrival::AfterStart) {
            arrive();
            pollfd readable{pair.server.descriptor(), POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        }
        ASSERT_TRUE(started(wsaRecv(pair.server, {&b, 1}, nullptr, &flags, &second)));
        if (arrival == Arrival::AfterStart) arrive();
        ASSERT_TRUE(port.get(&bytes, &key, &record, 5000)) << lastError();
        EXPECT_EQ(record, &second);
        EXPECT_EQ(bytes, arrival == Arrival::PeerCloses ? 0u : 3u);
    }
}

// With completions of immediate successes left to their callers: a send the socket takes at
// once and a receive whose bytes are there post nothing; a receive that waits, a send that the
// full socket cannot take at once and a failure at once behave as without the mode.
TEST_F(CompletionPortTest, SkippingThePortOnSuccessLeavesOnlyWhatCompletedAtOnceToTheCaller) {
    TcpPair pair = connectedPair();
    const CompletionPort port = CompletionPort::create();
    ASSERT_TRUE(port.associate(pair.client, 1));
    EXPECT_FALSE(setCompletionNotificationModes(pair.client, 0x4));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    ASSERT_TRUE(setCompletionNotificationModes(pair.client, kSkipCompletionPortOnSuccess));
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    Overlapped* record = nullptr;
    const auto nothingPosted = [&] {
        return !port.get(&bytes, &key, &record, 50) && lastError() == err::kWaitTimeout;
    };

    char data[] = "now";
    WsaBuf out{3, data};
    Overlapped sent;
    ASSERT_TRUE(wsaSend(pair.client, {&out, 1}, &bytes, 0, &sent));
    EXPECT_EQ(bytes, 3u);
    EXPECT_TRUE(nothingPosted());

    // A receive whose bytes are there completes at once; the one after it, which finds the
    // socket emptied, waits and completes through the port.
    char buffer[16];
    WsaBuf in{sizeof buffer, buffer};
    std::uint32_t flags = 0;
    ASSERT_EQ(::send(pair.server.descriptor(), "there", 5, 0), 5);
    pollfd readable{pair.client.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    Overlapped atOnce;
    ASSERT_TRUE(wsaRecv(pair.client, {&in, 1}, &bytes, &flags, &atOnce));
    EXPECT_EQ(std::string(buffer, bytes), "there");
    EXPECT_TRUE(nothingPosted());
    Overlapped waiting;
    ASSERT_FALSE(wsaRecv(pair.client, {&in, 1}, nullptr, &flags, &waiting));
    ASSERT_EQ(lastError(), err::kIoPending);
    ASSERT_EQ(::send(pair.server.descriptor(), "later", 5, 0), 5);
    ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(record, &waiting);
    EXPECT_EQ(bytes, 5u);

    // Sends the peer does not read until the socket takes no more at once: that one completes
    // through the port once the peer reads.
    std::vector<char> block(64 * 1024, 'f');
    WsaBuf big{static_cast<std::uint32_t>(block.size()), block.data()};
    std::vector<std::unique_ptr<Overlapped>> sends;
    std::size_t queued = 0;
    for (;;) {
        sends.push_back(std::make_unique<Overlapped>());
        if (!wsaSend(pair.client, {&big, 1}, &bytes, 0, sends.back().get())) break;
        queued += block.size();
        ASSERT_LT(queued, 64u << 20) << "the socket never filled";
    }
    ASSERT_EQ(lastError(), err::kIoPending);
    EXPECT_TRUE(nothingPosted());
    std::vector<char> drain(queued + block.size());
    ASSERT_TRUE(readExactly(pair.server.descriptor(), drain.data(), drain.size()));
    ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(record, sends.back().get());
    EXPECT_EQ(bytes, block.size());

    ASSERT_TRUE(shutdownSocket(pair.client, SHUT_WR));
    Overlapped refused;
    EXPECT_FALSE(wsaSend(pair.client, {&out, 1}, &bytes, 0, &refused));
    EXPECT_EQ(lastError(), err::kWsaEshutdown);
    EXPECT_TRUE(nothingPosted());
}

// A pending receive is completed in the calling thread once its bytes are there, without a
// packet, unless the port's watcher took them first (then they come through the port): either
// way exactly once. Bytes beyond its buffer wait for the next receive, which completes at once.
// The peer's close goes through the port, as does everything on a socket without the mode.
TEST_F(CompletionPortTest, APendingReceiveCompletesInTheCallersThreadOnceItsBytesAreThere) {
    TcpPair pair = connectedPair();
    const CompletionPort port = CompletionPort::create();
    ASSERT_TRUE(port.associate(pair.server, 2));
    Overlapped* record = nullptr;
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    EXPECT_FALSE(completeReceiveNow(pair.server, &record, &bytes));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    ASSERT_TRUE(setCompletionNotificationModes(pair.server, kSkipCompletionPortOnSuccess));
    EXPECT_FALSE(completeReceiveNow(pair.server, &record, &bytes));
    EXPECT_EQ(lastError(), err::kIoPending);

    char buffer[4];
    WsaBuf in{sizeof buffer, buffer};
    std::uint32_t flags = 0;
    const int peer = pair.client.descriptor();
    int inCaller = 0;
    for (int round = 0; round < 200 && (round < 20 || inCaller == 0); ++round) {
        SCOPED_TRACE(round);
        const std::string sent = "r" + std::to_string(1000 + round) + "+";  // six bytes
        Overlapped first;
        ASSERT_FALSE(wsaRecv(pair.server, {&in, 1}, nullptr, &flags, &first));
        ASSERT_EQ(lastError(), err::kIoPending);
        if (round == 0) {
            EXPECT_FALSE(completeReceiveNow(pair.server, &record, &bytes));
            EXPECT_EQ(lastError(), err::kIoPending);
        }
        ASSERT_EQ(::send(peer, sent.data(), 6, 0), 6);
        if (completeReceiveNow(pair.server, &record, &bytes)) {
            ++inCaller;
        } else {
            ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
        }
        EXPECT_EQ(record, &first);
        EXPECT_EQ(first.status(), 0u);
        EXPECT_EQ(std::string(buffer, bytes), sent.substr(0, 4));
        Overlapped rest;
        ASSERT_TRUE(wsaRecv(pair.server, {&in, 1}, &bytes, &flags, &rest));
        EXPECT_EQ(std::string(buffer, bytes), sent.substr(4));
    }
    EXPECT_GT(inCaller, 0);
    EXPECT_FALSE(port.get(&bytes, &key, &record, 50));
    EXPECT_EQ(lastError(), err::kWaitTimeout);

    Overlapped last;
    ASSERT_FALSE(wsaRecv(pair.server, {&in, 1}, nullptr, &flags, &last));
    pair.client.close();
    pollfd readable{pair.server.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    EXPECT_FALSE(completeReceiveNow(pair.server, &record, &bytes));
    ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(record, &last);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(key, 2u);
}

TEST_F(CompletionPortTest, AReceiveACallerCompletesItselfIsLeftToItUntilItWaitsOrStaysAway) {
    TcpPair pair = connectedPair();
    const CompletionPort port = CompletionPort::create();
    ASSERT_TRUE(port.associate(pair.server, 4));
    ASSERT_TRUE(setCompletionNotificationModes(pair.server, kSkipCompletionPortOnSuccess));
    const int fd = pair.server.descriptor();
    const int peer = pair.client.descriptor();
    Overlapped* record = nullptr;
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    char buffer[4];
    WsaBuf in{sizeof buffer, buffer};
    std::uint32_t flags = 0;
    const auto watchedForReading = [fd] {
        const auto interest = epollInterestOf(fd);
        return interest && (*interest & EPOLLIN);
    };
    // Six bytes for `pending` (four) and a receive that completes at once (two); true when the
    // caller completed `pending` itself.
    const auto deliver = [&](Overlapped& pending, int round) {
        const std::string sent = "q" + std::to_string(1000 + round) + "+";
        EXPECT_EQ(::send(peer, sent.data(), 6, 0), 6);
        const bool itself = completeReceiveNow(pair.server, &record, &bytes);
        if (!itself) {
            EXPECT_TRUE(port.get(&bytes, &key, &record, 5000));
        }
        EXPECT_EQ(record, &pending);
        EXPECT_EQ(std::string(buffer, bytes), sent.substr(0, 4));
        Overlapped rest;
        EXPECT_TRUE(wsaRecv(pair.server, {&in, 1}, &bytes, &flags, &rest));
        EXPECT_EQ(std::string(buffer, bytes), sent.substr(4));
        return itself;
    };
    // Rounds until a receive started after one the caller completed itself is left to it: the
    // service's epoll set does not even hold the socket then. Which thread wins the first
    // arrival is a race.
    int round = 0;
    const auto startLeftReceive = [&](Overlapped& pending) {
        for (; round < 400; ++round) {
            if (!wsaRecv(pair.server, {&in, 1}, nullptr, &flags, &pending) &&
                lastError() == err::kIoPending && !epollInterestOf(fd))
                return true;
            deliver(pending, round);
        }
        return false;
    };

    // Nobody completed a receive yet: the service watches for the first one.
    Overlapped first;
    ASSERT_FALSE(wsaRecv(pair.server, {&in, 1}, nullptr, &flags, &first));
    EXPECT_TRUE(watchedForReading());
    deliver(first, round++);

    // A caller that finds nothing waits for the port next: the receive is the service's at once.
    Overlapped waited;
    ASSERT_TRUE(startLeftReceive(waited));
    EXPECT_FALSE(completeReceiveNow(pair.server, &record, &bytes));
    EXPECT_EQ(lastError(), err::kIoPending);
    EXPECT_TRUE(watchedForReading());
    ASSERT_EQ(::send(peer, "wait", 4, 0), 4);
    ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(record, &waited);
    EXPECT_EQ(std::string(buffer, bytes), "wait");
    EXPECT_EQ(key, 4u);

    // A caller that stays away: the service takes the receive over once the grace has passed,
    // bytes that came meanwhile included.
    Overlapped left;
    ASSERT_TRUE(startLeftReceive(left));
    ASSERT_EQ(::send(peer, "away", 4, 0), 4);
    ASSERT_TRUE(port.get(&bytes, &key, &record, 5000));
    EXPECT_EQ(record, &left);
    EXPECT_EQ(std::string(buffer, bytes), "away");
    EXPECT_TRUE(epollInterestOf(fd));
    EXPECT_FALSE(port.get(&bytes, &key, &record, 50));
}

}  // namespace
}  // namespace kova::io
