// Sockets on 127.0.0.1 with Winsock behaviour: the end of a peer (closed or reset) through every
// wait style, refused connects, would-block and time-outs, event selection's re-enabling rules,
// AcceptEx addresses, options in Winsock shape, name lookup and raw ICMP.
#include <gtest/gtest.h>
#include <netinet/ip_icmp.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "IoTesting.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;
using ::testing::Combine;
using ::testing::Values;
using ::testing::WithParamInterface;

// Adds nothing to RootedTest; every socket test below runs under it, and the parameterized
// fixtures derive from it as well.
class SocketTest : public testsupport::RootedTest {};

// Closed goes through close() and Reset through resetAndClose; PeerEndTest expects status 0 for
// the first and kWsaEconnreset for the second, with zero bytes either way.
enum class PeerEnd { Closed, Reset };
// The three Overlapped values share one branch of observePeerEnd and differ only in the Style they
// map to; the other three each have their own branch.
enum class Wait {
    OverlappedEvent,
    OverlappedRoutine,
    OverlappedPort,
    EventSelect,
    Select,
    Blocking
};

// Gives the second half of each PeerEndTest instance name, joined after "Closed" or "Reset", as in
// "ResetSelect"; "?" is reached only by a value outside the six enumerators.
const char* waitName(Wait w) {
    switch (w) {
        case Wait::OverlappedEvent:
            return "OverlappedEvent";
        case Wait::OverlappedRoutine:
            return "OverlappedRoutine";
        case Wait::OverlappedPort:
            return "OverlappedPort";
        case Wait::EventSelect:
            return "EventSelect";
        case Wait::Select:
            return "Select";
        case Wait::Blocking:
            return "Blocking";
    }
    return "?";
}

// Only the server side of a pair is passed here, so the client is always the side that observes
// the end.
void endPeer(IoHandle& peer, PeerEnd how) {
    if (how == PeerEnd::Reset)
        resetAndClose(peer);
    else
        peer.close();
}

// What the waiting side learns when its peer ends: the status (0 for a graceful close, or the
// Winsock code) and the byte count of the receive that told it.
Outcome observePeerEnd(Wait wait, PeerEnd how) {
    // The client waits and the server is the peer that ends; the server never sends, so any
    // receive here can only report the end itself.
    TcpPair pair = connectedPair();
    IoHandle& socket = pair.client;
    char buffer[16];
    WsaBuf b{sizeof buffer, buffer};
    std::uint32_t flags = 0;
    switch (wait) {
        case Wait::OverlappedEvent:
        case Wait::OverlappedRoutine:
        case Wait::OverlappedPort: {
            // Maps OverlappedEvent to Event, OverlappedRoutine to Routine and anything else in
            // this branch to Port.
            const Style style = wait == Wait::OverlappedEvent     ? Style::Event
                                : wait == Wait::OverlappedRoutine ? Style::Routine
                                                                  : Style::Port;
            // A port is created in all three overlapped cases because Completion takes one, but
            // the socket is tied to it only for Style::Port.
            CompletionPort port = CompletionPort::create();
            if (style == Style::Port) {
                EXPECT_TRUE(port.associate(socket, 7));
            }
            Completion c(socket, style, port);
            // The receive must be pending (false with kIoPending) before endPeer runs, so the end
            // is delivered to an outstanding operation, not to a fresh call.
            const bool now = wsaRecv(socket, {&b, 1}, nullptr, &flags, &c.overlapped,
                                     style == Style::Routine ? c.routine() : CompletionRoutine{});
            EXPECT_FALSE(now);
            EXPECT_EQ(lastError(), err::kIoPending);
            endPeer(pair.server, how);
            const auto done = c.wait();
            EXPECT_TRUE(done);
            // If the wait yields nothing, status 999 makes the caller's status check fail instead
            // of reading an empty optional.
            return done.value_or(Outcome{999, 0});
        }
        case Wait::EventSelect: {
            const sync::Event event = sync::Event::create(sync::ResetMode::Manual, false);
            // Read and close are both selected; with no data sent, the close alone must be
            // reported, which the FD_READ check below confirms.
            EXPECT_TRUE(eventSelect(socket, event, kFdRead | kFdClose));
            endPeer(pair.server, how);
            EXPECT_EQ(sync::waitForSingle(event, 5000), sync::kWaitObject0);
            NetworkEvents record;
            EXPECT_TRUE(enumNetworkEvents(socket, &event, &record));
            EXPECT_TRUE(record.events & kFdClose);
            EXPECT_FALSE(record.events & kFdRead);
            // The status is the error recorded for the close bit; bytes is 0 because no receive is
            // made in this branch.
            return {record.errors[kFdCloseBit], 0};
        }
        case Wait::Select: {
            // The peer ends before select, so readiness is already there; the recv that follows
            // returns 0 for a close or -1 for a reset.
            endPeer(pair.server, how);
            SelectEntry e{&socket, true};
            EXPECT_EQ(selectSockets({&e, 1}, 5000), 1);
            EXPECT_TRUE(e.readReady);
            const int n = recvSocket(socket, buffer, sizeof buffer);
            // A negative n takes lastError() as the status, and max(n, 0) keeps the byte count
            // from casting -1 to a huge unsigned value.
            return {n < 0 ? lastError() : 0, static_cast<std::uint32_t>(std::max(n, 0))};
        }
        case Wait::Blocking: {
            // The receive is already waiting when the peer ends.
            Outcome outcome{999, 0};
            // outcome is written by the receiver thread and read only after join, so no further
            // locking is needed.
            std::thread receiver([&] {
                const int n = recvSocket(socket, buffer, sizeof buffer);
                outcome = {n < 0 ? lastError() : 0, static_cast<std::uint32_t>(std::max(n, 0))};
            });
            endPeer(pair.server, how);
            receiver.join();
            return outcome;
        }
    }
    // Reached only for a Wait value outside the six enumerators.
    return {};
}

class PeerEndTest : public SocketTest, public WithParamInterface<std::tuple<PeerEnd, Wait>> {};

TEST_P(PeerEndTest, WaiterLearnsHowThePeerEnded) {
    const auto [how, wait] = GetParam();
    const Outcome got = observePeerEnd(wait, how);
    // Both end styles must report zero bytes; only the status tells them apart.
    EXPECT_EQ(got.status, how == PeerEnd::Closed ? 0u : err::kWsaEconnreset);
    EXPECT_EQ(got.bytes, 0u);
}

// Combines 2 end styles with 6 waits into 12 instances.
INSTANTIATE_TEST_SUITE_P(
    AllWaits, PeerEndTest,
    Combine(Values(PeerEnd::Closed, PeerEnd::Reset),
            Values(Wait::OverlappedEvent, Wait::OverlappedRoutine, Wait::OverlappedPort,
                   Wait::EventSelect, Wait::Select, Wait::Blocking)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == PeerEnd::Closed ? "Closed" : "Reset") +
               waitName(std::get<1>(info.param));
    });

// A record reused at once, before its completion was awaited through the event: the event of
// the earlier completion must never show up as the completion of the next operation.
TEST_F(SocketTest, ReusedRecordsEventNeverSignalsTheNextOperationEarly) {
    TcpPair pair = connectedPair();
    // One record and one manual-reset event are reused for all 300 receives, so a signal left over
    // from an earlier completion could be mistaken for the next one.
    Overlapped record(sync::Event::create(sync::ResetMode::Manual, false));
    char in;
    WsaBuf b{1, &in};
    for (int i = 0; i < 300; ++i) {
        std::uint32_t flags = 0;
        ASSERT_TRUE(started(wsaRecv(pair.client, {&b, 1}, nullptr, &flags, &record)));
        // Polled with a zero timeout right after the start: if the event is already set, the
        // record must also show completion, or else the signal is stale.
        const bool signalled = sync::waitForSingle(record.event, 0) == sync::kWaitObject0;
        EXPECT_TRUE(!signalled || record.completed()) << "iteration " << i;
        // One byte from the server completes the pending one-byte receive.
        ASSERT_EQ(sendSocket(pair.server, "x", 1), 1);
        // Each receive must finish before the record is reused in the next round.
        ASSERT_TRUE(testsupport::waitUntil([&] { return record.completed(); }));
    }
}

// A receive started right after a send is left untried, as the answer is usually not there yet.
// When it is there already, the receive must still complete, however it is awaited: by another
// thread on the event, by a routine in the starter's alertable wait, through a port, by nobody
// (the service takes it over), and as a blocking call.
enum class Awaited { OtherThreadOnEvent, Routine, Port, Nobody, Blocking };

class AnswerAlreadyThereTest : public SocketTest, public WithParamInterface<Awaited> {};

TEST_P(AnswerAlreadyThereTest, AReceiveAfterASendCompletesWithIt) {
    TcpPair pair = connectedPair();
    // The answer is queued in the client's socket before any request is sent.
    ASSERT_EQ(sendSocket(pair.server, "answer", 6), 6);
    char out = 'q';
    char in[16] = {};
    WsaBuf request{1, &out};
    WsaBuf answer{sizeof in, in};
    std::uint32_t flags = 0;
    Overlapped sending;
    // The one-byte request goes out as an overlapped send and is awaited by polling the record.
    ASSERT_TRUE(started(wsaSend(pair.client, {&request, 1}, nullptr, 0, &sending)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return sending.completed(); }));
    // Sent and answered: the answer waits in the socket before the receive starts.
    char seen;
    // The server reading the request confirms the exchange; the earlier answer has been sent by
    // then.
    ASSERT_EQ(recvSocket(pair.server, &seen, 1), 1);

    std::optional<Outcome> got;
    switch (GetParam()) {
        case Awaited::Blocking: {
            // A plain blocking recv; its status and count are derived as in observePeerEnd.
            const int n = recvSocket(pair.client, in, sizeof in);
            got = Outcome{n < 0 ? lastError() : 0, static_cast<std::uint32_t>(std::max(n, 0))};
            break;
        }
        case Awaited::Nobody: {
            // A record with no event, routine or port: completion is seen only by polling, then
            // collected without waiting (last argument false).
            Overlapped record;
            const bool now = wsaRecv(pair.client, {&answer, 1}, nullptr, &flags, &record);
            ASSERT_TRUE(started(now));
            ASSERT_TRUE(testsupport::waitUntil([&] { return record.completed(); }));
            std::uint32_t bytes = 0;
            const bool ok = getOverlappedResult(pair.client, &record, &bytes, false);
            got = Outcome{ok ? 0 : lastError(), bytes};
            break;
        }
        case Awaited::OtherThreadOnEvent: {
            Completion c(pair.client, Style::Event);
            ASSERT_TRUE(
                started(wsaRecv(pair.client, {&answer, 1}, nullptr, &flags, &c.overlapped)));
            // got is written by the waiter thread and read only after join.
            std::thread waiter([&] { got = c.wait(); });
            waiter.join();
            break;
        }
        case Awaited::Routine:
        case Awaited::Port: {
            const Style style = GetParam() == Awaited::Routine ? Style::Routine : Style::Port;
            CompletionPort port = CompletionPort::create();
            if (style == Style::Port) {
                // Association must come before the receive, so the completion is posted to this
                // port.
                ASSERT_TRUE(port.associate(pair.client, 3));
            }
            Completion c(pair.client, style, port);
            const bool now = wsaRecv(pair.client, {&answer, 1}, nullptr, &flags, &c.overlapped,
                                     style == Style::Routine ? c.routine() : CompletionRoutine{});
            ASSERT_TRUE(started(now));
            got = c.wait();
            break;
        }
    }
    // Every branch must have filled got; the string built with got->bytes must be exactly the 6
    // bytes "answer".
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 0u);
    EXPECT_EQ(std::string(in, got->bytes), "answer");
}

// Five instances, one per Awaited value, named after it.
INSTANTIATE_TEST_SUITE_P(EveryWay, AnswerAlreadyThereTest,
                         Values(Awaited::OtherThreadOnEvent, Awaited::Routine, Awaited::Port,
                                Awaited::Nobody, Awaited::Blocking),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Awaited::OtherThreadOnEvent:
                                     return std::string("OtherThreadOnEvent");
                                 case Awaited::Routine:
                                     return std::string("Routine");
                                 case Awaited::Port:
                                     return std::string("Port");
                                 case Awaited::Nobody:
                                     return std::string("Nobody");
                                 case Awaited::Blocking:
                                     return std::string("Blocking");
                             }
                             return std::string("?");
                         });

// A reset is not consumed by its first report: two receives and a send after it all fail with
// kWsaEconnreset.
TEST_F(SocketTest, ResetStaysTheAnswerOfLaterCalls) {
    TcpPair pair = connectedPair();
    resetAndClose(pair.server);
    char buffer[4];
    SelectEntry e{&pair.client, true};
    // Waits until the reset has reached the client before the calls are made.
    ASSERT_EQ(selectSockets({&e, 1}, 5000), 1);
    EXPECT_EQ(recvSocket(pair.client, buffer, 4), -1);
    EXPECT_EQ(lastError(), err::kWsaEconnreset);
    EXPECT_EQ(recvSocket(pair.client, buffer, 4), -1);
    EXPECT_EQ(lastError(), err::kWsaEconnreset);
    EXPECT_EQ(sendSocket(pair.client, "x", 1), -1);
    EXPECT_EQ(lastError(), err::kWsaEconnreset);
}

TEST_F(SocketTest, RefusedConnectIsReportedByEveryWayOfConnecting) {
    // A port nobody listens on: bind one, learn its number, close it.
    std::uint16_t closedPort = 0;
    {
        // The listener lives only inside this block, so its port is free again when the connects
        // below are made.
        IoHandle probe = listener();
        closedPort = portOf(probe);
    }
    const auto to = loopback(closedPort);
    const auto* address = reinterpret_cast<const sockaddr*>(&to);

    // A blocking connect reports the refusal directly as its own error.
    IoHandle blocking = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_FALSE(connectSocket(blocking, address, sizeof to));
    EXPECT_EQ(lastError(), err::kWsaEconnrefused);

    IoHandle selected = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sync::Event event = sync::Event::create(sync::ResetMode::Manual, false);
    // After eventSelect the connect below returns kWsaEwouldblock, so the refusal arrives only
    // through the event.
    ASSERT_TRUE(eventSelect(selected, event, kFdConnect | kFdWrite));
    EXPECT_FALSE(connectSocket(selected, address, sizeof to));
    EXPECT_EQ(lastError(), err::kWsaEwouldblock);
    ASSERT_EQ(sync::waitForSingle(event, 5000), sync::kWaitObject0);
    NetworkEvents record;
    ASSERT_TRUE(enumNetworkEvents(selected, &event, &record));
    // Only FD_CONNECT is reported, not FD_WRITE, and its error slot carries the refusal.
    EXPECT_EQ(record.events, kFdConnect);
    EXPECT_EQ(record.errors[kFdConnectBit], err::kWsaEconnrefused);

    IoHandle polled = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::uint32_t on = 1;
    // A nonzero value for FIONBIO makes the socket non-blocking without any event selection.
    ASSERT_TRUE(ioctlSocket(polled, FIONBIO, &on));
    EXPECT_FALSE(connectSocket(polled, address, sizeof to));
    EXPECT_EQ(lastError(), err::kWsaEwouldblock);
    // Write and except sets are checked, not read; a refused connect must show only in the except
    // set.
    SelectEntry e{&polled, false, true, true};
    ASSERT_EQ(selectSockets({&e, 1}, 5000), 1);
    EXPECT_FALSE(e.writeReady);
    EXPECT_TRUE(e.exceptReady);
}

TEST_F(SocketTest, NonBlockingConnectSucceedsThroughEventAndSelect) {
    IoHandle listening = listener();
    const auto to = loopback(portOf(listening));
    IoHandle client = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sync::Event event = sync::Event::create(sync::ResetMode::Manual, false);
    ASSERT_TRUE(eventSelect(client, event, kFdConnect | kFdWrite));
    const bool connectedAtOnce =
        connectSocket(client, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A loopback connect may finish at once, so either success or kWsaEwouldblock is accepted.
    EXPECT_TRUE(connectedAtOnce || lastError() == err::kWsaEwouldblock);
    ASSERT_EQ(sync::waitForSingle(event, 5000), sync::kWaitObject0);
    NetworkEvents record;
    // FD_CONNECT and FD_WRITE may come in separate enumerations, so events are ORed together until
    // both have been seen.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        NetworkEvents more;
        enumNetworkEvents(client, &event, &more);
        record.events |= more.events;
        return record.events == (kFdConnect | kFdWrite);
    }));
    SelectEntry e{&client, false, true, true};
    // A connected socket is writable and not in the except set, the reverse of the refused case.
    EXPECT_EQ(selectSockets({&e, 1}, 5000), 1);
    EXPECT_TRUE(e.writeReady);
    EXPECT_FALSE(e.exceptReady);
    // A second connect on the connected socket fails with kWsaEisconn.
    EXPECT_FALSE(connectSocket(client, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    EXPECT_EQ(lastError(), err::kWsaEisconn);
}

TEST_F(SocketTest, NonBlockingCallsWouldBlockAndBlockingOnesTimeOut) {
    TcpPair pair = connectedPair();
    char buffer[4];
    std::uint32_t on = 1;
    // Non-blocking with no data queued, so recv fails with kWsaEwouldblock at once.
    ASSERT_TRUE(ioctlSocket(pair.client, FIONBIO, &on));
    EXPECT_EQ(recvSocket(pair.client, buffer, 4), -1);
    EXPECT_EQ(lastError(), err::kWsaEwouldblock);

    const std::uint32_t fiftyMs = 50;
    // The timeout is given as a 32-bit millisecond count, 50 here, and applied to the server,
    // which is still blocking.
    ASSERT_TRUE(setSockOpt(pair.server, SOL_SOCKET, SO_RCVTIMEO, &fiftyMs, sizeof fiftyMs));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recvSocket(pair.server, buffer, 4), -1);
    EXPECT_EQ(lastError(), err::kWsaEtimedout);
    // 45 ms rather than 50 leaves a small margin for timer granularity while still proving the
    // call waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    IoHandle listening = listener();
    // A non-blocking listener with no pending connection makes accept fail with kWsaEwouldblock.
    ASSERT_TRUE(ioctlSocket(listening, FIONBIO, &on));
    EXPECT_FALSE(acceptSocket(listening, nullptr, nullptr).valid());
    EXPECT_EQ(lastError(), err::kWsaEwouldblock);
}

TEST_F(SocketTest, EventSelectionReportsEachEventOnceUntilItsCallReenablesIt) {
    IoHandle listening = listener();
    const sync::Event accepted = sync::Event::create(sync::ResetMode::Manual, false);
    ASSERT_TRUE(eventSelect(listening, accepted, kFdAccept));
    IoHandle client = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const auto to = loopback(portOf(listening));
    ASSERT_TRUE(connectSocket(client, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    ASSERT_EQ(sync::waitForSingle(accepted, 5000), sync::kWaitObject0);
    NetworkEvents record;
    // Enumeration reports FD_ACCEPT once and re-arms it only after the accept call.
    ASSERT_TRUE(enumNetworkEvents(listening, &accepted, &record));
    EXPECT_EQ(record.events, kFdAccept);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    IoHandle server = acceptSocket(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_TRUE(server.valid());
    // The address filled in by accept carries the client's own local port.
    EXPECT_EQ(peer.sin_port, htons(portOf(client)));

    // The accepted socket takes over the listening socket's selection; give it its own.
    const sync::Event readable = sync::Event::create(sync::ResetMode::Manual, false);
    // Selects read, write and close on the accepted socket with its own event.
    ASSERT_TRUE(eventSelect(server, readable, kFdRead | kFdWrite | kFdClose));
    // The fresh socket is writable, so FD_WRITE alone comes first; polling until it is seen clears
    // it before the data test.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        enumNetworkEvents(server, &readable, &record);
        return record.events == kFdWrite;
    }));
    ASSERT_EQ(sendSocket(client, "ab", 2), 2);
    ASSERT_EQ(sync::waitForSingle(readable, 5000), sync::kWaitObject0);
    ASSERT_TRUE(enumNetworkEvents(server, &readable, &record));
    // The first data reports FD_READ; enumeration then clears it.
    EXPECT_EQ(record.events, kFdRead);
    // Not read yet: more data does not report FD_READ again.
    ASSERT_EQ(sendSocket(client, "cd", 2), 2);
    // Waits until all 4 bytes ("ab" plus "cd") are queued, so a missing FD_READ cannot be put down
    // to data still in transit.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::uint32_t waiting = 0;
        return ioctlSocket(server, FIONREAD, &waiting) && waiting == 4;
    }));
    ASSERT_TRUE(enumNetworkEvents(server, &readable, &record));
    EXPECT_EQ(record.events, 0);
    // A receive that leaves bytes behind re-enables it at once.
    char buffer[4];
    // Reading 1 of 4 bytes leaves 3, which re-enables FD_READ at once.
    ASSERT_EQ(recvSocket(server, buffer, 1), 1);
    ASSERT_TRUE(enumNetworkEvents(server, &readable, &record));
    EXPECT_EQ(record.events, kFdRead);
    // The remaining 3 bytes are all returned.
    EXPECT_EQ(recvSocket(server, buffer, 4), 3);
}

TEST_F(SocketTest, AcceptExFillsTheAcceptSocketAndBothAddresses) {
    IoHandle listening = listener();
    IoHandle accepting = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Room for 0 bytes of received data plus 32 for the local and 32 for the remote address,
    // matching the sizes passed to acceptEx.
    std::uint8_t buffer[2 * 32];
    Completion c(listening, Style::Event);
    // With a receive length of 0, AcceptEx completes on connection alone, without waiting for
    // data.
    EXPECT_FALSE(acceptEx(listening, accepting, buffer, 0, 32, 32, nullptr, &c.overlapped));
    ASSERT_EQ(lastError(), err::kIoPending);
    IoHandle client = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const auto to = loopback(portOf(listening));
    ASSERT_TRUE(connectSocket(client, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    const auto done = c.wait();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0u);
    // No data was asked for, so the completion reports 0 bytes.
    EXPECT_EQ(done->bytes, 0u);
    const sockaddr* local = nullptr;
    const sockaddr* remote = nullptr;
    socklen_t localLength = 0;
    socklen_t remoteLength = 0;
    // Parsed with the same 0/32/32 layout given to acceptEx; the local address is the listener's
    // port and the remote one the client's.
    getAcceptExSockaddrs(buffer, 0, 32, 32, &local, &localLength, &remote, &remoteLength);
    EXPECT_EQ(localLength, sizeof(sockaddr_in));
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(local)->sin_port, to.sin_port);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(remote)->sin_port, htons(portOf(client)));
    const int listenerFd = listening.descriptor();
    // The listener's descriptor is passed so the accepting socket takes on its context before
    // options are queried.
    EXPECT_TRUE(
        setSockOpt(accepting, SOL_SOCKET, kSoUpdateAcceptContext, &listenerFd, sizeof listenerFd));
    std::uint32_t seconds = 99;
    socklen_t length = sizeof seconds;
    // A connection just made reports 0 seconds of connect time; 99 ensures the value was actually
    // written.
    ASSERT_TRUE(getSockOpt(accepting, SOL_SOCKET, kSoConnectTime, &seconds, &length));
    EXPECT_EQ(seconds, 0u);
    ASSERT_EQ(sendSocket(client, "hi", 2), 2);
    char in[2];
    // Data sent by the client arrives on the accepting socket, so it is really connected.
    ASSERT_EQ(recvSocket(accepting, in, 2), 2);
    EXPECT_EQ(std::string(in, 2), "hi");
}

TEST_F(SocketTest, ClosingTheListenerEndsAPendingAcceptEx) {
    IoHandle listening = listener();
    IoHandle accepting = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::uint8_t buffer[64];
    Completion c(listening, Style::Event);
    ASSERT_FALSE(acceptEx(listening, accepting, buffer, 0, 32, 32, nullptr, &c.overlapped));
    // Closing the listener while AcceptEx is pending must end it rather than leave it waiting.
    listening.close();
    const auto done = c.wait();
    ASSERT_TRUE(done);
    // The aborted accept completes with kOperationAborted.
    EXPECT_EQ(done->status, err::kOperationAborted);
    std::uint32_t seconds = 0;
    socklen_t length = sizeof seconds;
    ASSERT_TRUE(getSockOpt(accepting, SOL_SOCKET, kSoConnectTime, &seconds, &length));
    EXPECT_EQ(seconds, 0xFFFFFFFFu);  // never connected
}

TEST_F(SocketTest, OptionsTakeWinsockShapes) {
    IoHandle s = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const std::uint32_t ms = 1000;
    // Send timeout is set as a 32-bit millisecond count and must read back as 1000 with a 4-byte
    // length.
    ASSERT_TRUE(setSockOpt(s, SOL_SOCKET, SO_SNDTIMEO, &ms, sizeof ms));
    std::uint32_t got = 0;
    socklen_t length = sizeof got;
    ASSERT_TRUE(getSockOpt(s, SOL_SOCKET, SO_SNDTIMEO, &got, &length));
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(length, sizeof got);

    // Linger on, 4 seconds, in the WsaLinger layout, read back field by field.
    const WsaLinger linger{1, 4};
    ASSERT_TRUE(setSockOpt(s, SOL_SOCKET, SO_LINGER, &linger, sizeof linger));
    WsaLinger back{};
    length = sizeof back;
    ASSERT_TRUE(getSockOpt(s, SOL_SOCKET, SO_LINGER, &back, &length));
    EXPECT_EQ(back.onOff, 1);
    EXPECT_EQ(back.seconds, 4);

    const int size = 8192;
    ASSERT_TRUE(setSockOpt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size));
    int sizeBack = 0;
    length = sizeof sizeBack;
    ASSERT_TRUE(getSockOpt(s, SOL_SOCKET, SO_RCVBUF, &sizeBack, &length));
    // The receive buffer size must read back as exactly the 8192 that was set.
    EXPECT_EQ(sizeBack, 8192);
    const int none = 0;
    // A send buffer size of zero is accepted.
    EXPECT_TRUE(setSockOpt(s, SOL_SOCKET, SO_SNDBUF, &none, sizeof none));

    const int reuse = 1;
    EXPECT_TRUE(setSockOpt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse));
    // An option number the mapping does not know is refused with kWsaEnoprotoopt.
    EXPECT_FALSE(setSockOpt(s, SOL_SOCKET, 0x7777, &reuse, sizeof reuse));
    EXPECT_EQ(lastError(), err::kWsaEnoprotoopt);

    IoHandle udp = createSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int largest = 0;
    length = sizeof largest;
    ASSERT_TRUE(getSockOpt(udp, SOL_SOCKET, kSoMaxMsgSize, &largest, &length));
    // 65507 is 65535 minus a 20-byte IP header and an 8-byte UDP header.
    EXPECT_EQ(largest, 65507);
}

TEST_F(SocketTest, ShutDownSendSideRefusesSends) {
    TcpPair pair = connectedPair();
    // Only the client's send side is shut; the server can still read.
    ASSERT_TRUE(shutdownSocket(pair.client, SHUT_WR));
    EXPECT_EQ(sendSocket(pair.client, "x", 1), -1);
    EXPECT_EQ(lastError(), err::kWsaEshutdown);
    char in[1];
    // A receive returning 0 is the server seeing end of stream.
    EXPECT_EQ(recvSocket(pair.server, in, 1), 0);  // the peer sees the end of the stream
}

TEST_F(SocketTest, OverlappedSendOfAMegabyteCompletesWhenAllIsTaken) {
    TcpPair pair = connectedPair();
    std::vector<char> out(1 << 20, 'k');
    WsaBuf b{static_cast<std::uint32_t>(out.size()), out.data()};
    Completion c(pair.client, Style::Event);
    std::uint32_t sent = 0;
    // The send may complete at once or be pending; both are accepted.
    const bool now = wsaSend(pair.client, {&b, 1}, &sent, 0, &c.overlapped);
    ASSERT_TRUE(now || lastError() == err::kIoPending);
    std::size_t received = 0;
    std::vector<char> in(65536);
    // The server drains on this thread, so the 1 MiB (1048576 bytes) send can finish; each read
    // takes at most 65536 bytes.
    while (received < out.size()) {
        const int n = recvSocket(pair.server, in.data(), static_cast<int>(in.size()));
        ASSERT_GT(n, 0);
        received += static_cast<std::size_t>(n);
    }
    const auto done = c.wait();
    ASSERT_TRUE(done);
    // The completion must count every byte, not only what fit in the socket buffer when the send
    // started.
    EXPECT_EQ(done->bytes, out.size());
}

TEST_F(SocketTest, NamesResolveToTheirFirstAddress) {
    const auto local = resolveHost("localhost");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->s_addr, htonl(INADDR_LOOPBACK));
    // A dotted-quad string resolves to itself without any lookup.
    const auto dotted = resolveHost("10.1.2.3");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->s_addr, inet_addr("10.1.2.3"));
    // A name under the reserved .invalid domain fails and sets kWsaHostNotFound.
    EXPECT_FALSE(resolveHost("no-such-host.invalid"));
    EXPECT_EQ(lastError(), kWsaHostNotFound);
}

TEST_F(SocketTest, RawIcmpEchoOfLoopbackComesBackWithAnIpHeader) {
    IoHandle raw = createSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    // Skipped rather than failed when the ICMP socket cannot be created.
    if (!raw.valid()) GTEST_SKIP() << "no ICMP socket of either kind: " << lastError();
    const std::uint32_t ms = 1000;
    ASSERT_TRUE(setSockOpt(raw, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms));
    // 44 bytes: type 8 (echo request) and code 0, an 8-byte ICMP header, bytes 8 to 11 left zero,
    // and 32 payload bytes from offset 12.
    std::uint8_t request[44] = {8, 0};
    // The low 16 bits of the process id serve as the identifier at offset 4, copied in host byte
    // order and compared the same way in the reply.
    const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
    std::memcpy(request + 4, &id, 2);
    std::memset(request + 12, 0x45, 32);
    std::uint32_t sum = 0;
    // Sums the 22 16-bit words while the checksum field at offset 2 is still zero.
    for (int i = 0; i < 44; i += 2) sum += request[i] | (request[i + 1] << 8);
    // Folds carries twice, as the first fold can carry again: 0x2FFFF becomes 0x2 + 0xFFFF =
    // 0x10001, then 0x10002, and the low 16 bits of its complement give 0xFFFD.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    const std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
    std::memcpy(request + 2, &checksum, 2);
    // Port 0 is passed because raw ICMP has no ports; only the loopback address matters.
    const auto to = loopback(0);
    ASSERT_EQ(sendTo(raw, request, 44, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 44);
    // The loopback answers; the echo request itself may also be read on a raw socket.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t reply[1024];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const int n =
            recvFrom(raw, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        ASSERT_GT(n, 0) << lastError();
        // The low nibble of the first byte is the IP header length in 32-bit words; 0x45 gives 20
        // bytes.
        const int header = (reply[0] & 0x0F) * 4;
        ASSERT_GE(n, header + 8);
        // ICMP type 0 is an echo reply; any other type is skipped.
        if (reply[header] != 0) continue;  // our own request
        std::uint16_t replyId = 0;
        std::memcpy(&replyId, reply + header + 4, 2);
        EXPECT_EQ(replyId, id);
        EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        return;
    }
    // Four reads with no echo reply among them fail the test.
    FAIL() << "no echo reply";
}

TEST_F(SocketTest, ErrnoValuesMapToWinsockNumbers) {
    const std::pair<int, ErrorCode> cases[] = {
        {EWOULDBLOCK, 10035},  {ECONNRESET, 10054}, {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
        {EADDRINUSE, 10048},   {ENOTCONN, 10057},   {EINTR, 10004},       {EMSGSIZE, 10040},
        {EHOSTUNREACH, 10065}, {ENOTSOCK, 10038},   {EINPROGRESS, 10035}, {EISCONN, 10056}};
    // The errno is streamed on failure so the failing case can be identified; EWOULDBLOCK and
    // EINPROGRESS both map to 10035.
    for (const auto& [e, code] : cases) EXPECT_EQ(wsaErrorFromErrno(e), code) << e;
}

}  // namespace
}  // namespace kova::io
