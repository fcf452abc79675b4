// Request packets: buffer checks, private copies, sequence numbers, expiry, and the completion
// status after the time-out timer or a cancel (1460 against 995).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/Packet.h"

namespace linkhost {
namespace {

using kova::testsupport::waitUntil;
namespace err = kova::err;

// A pool packet, released at the end of the test.
struct PoolPacket {
    // Takes a packet from NewPacket and releases it when the test scope ends; operator-> lets
    // tests write packet->.
    PoolPacket() : p(CPacket::NewPacket()) {}
    ~PoolPacket() {
        // Guards against NewPacket having returned null.
        if (p) p->Release();
    }
    CPacket* operator->() const { return p; }
    CPacket* p;
};

// Reads the reference count kept in the packet's block.
std::int32_t Count(const CPacket* p) {
    return p->Block()->refCount.load();
}

// Timer callback used by these tests. It stores -1 as the timer outcome before completing. Per the
// case table below, a negative outcome with nothing transferred gives kTimeout.
void TimedOut(void* context) {
    auto* packet = static_cast<CPacket*>(context);
    packet->m_timerOutcome = -1;
    packet->CompletePacket();
}

// A 50 ms time-out fires well within the 10 s wait. It signals the event, sets kTimeout, and the
// timer gives back its reference.
TEST(Packet, ATimerThatFiresBeforeAnyByteCompletesWithTimeout) {
    PoolPacket packet;
    char buffer[10];
    ASSERT_EQ(packet->InitPacket(nullptr, CPacket::kRead, buffer, 10, 50, 0, true), err::kSuccess);
    ASSERT_TRUE(packet->StartTimer(&TimedOut, packet.p));
    EXPECT_EQ(Count(packet.p), 2);  // the running timer holds one
    EXPECT_EQ(AlertableWait(packet->m_overlapped.event, 10000), kova::sync::kWaitObject0);
    EXPECT_EQ(packet->Status(), err::kTimeout);
    EXPECT_EQ(Count(packet.p), 1);
}

// A 10 s time-out keeps the timer from firing first. Another thread queues a call to this thread
// that stores outcome 1 and completes the packet. It runs during the alertable wait, giving
// kOperationAborted.
TEST(Packet, ACancelBeforeAnyByteCompletesWithAborted) {
    PoolPacket packet;
    char buffer[10];
    ASSERT_EQ(packet->InitPacket(nullptr, CPacket::kRead, buffer, 10, 10000, 0, true),
              err::kSuccess);
    ASSERT_TRUE(packet->StartTimer(&TimedOut, packet.p));
    const kova::sync::ThreadId self = kova::sync::currentThreadId();
    std::thread canceller([&] {
        // The queued call runs on this thread only while it waits alertably below.
        kova::sync::queueApc(self, [&] {
            packet->m_timerOutcome = 1;
            packet->CompletePacket();
        });
    });
    EXPECT_EQ(AlertableWait(packet->m_overlapped.event, 10000), kova::sync::kWaitObject0);
    canceller.join();
    EXPECT_EQ(packet->Status(), err::kOperationAborted);
    EXPECT_EQ(Count(packet.p), 1);
}

// With nothing transferred, a negative outcome (-1 or -5) turns the pending status into kTimeout
// and a positive one into kOperationAborted. Once bytes were transferred with success, the outcome
// is ignored. Every case signals the event.
TEST(Packet, TheTimerOutcomeOnlyCountsWhenNothingWasTransferred) {
    struct Case {
        std::int32_t outcome;
        kova::ErrorCode status;
        std::uint32_t bytes;
        kova::ErrorCode expected;
    } cases[] = {
        {-1, err::kIoPending, 0, err::kTimeout},
        {0 - 5, err::kIoPending, 0, err::kTimeout},
        {1, err::kIoPending, 0, err::kOperationAborted},
        {-1, err::kSuccess, 4, err::kSuccess},
        {1, err::kSuccess, 4, err::kSuccess},
        {0, err::kSuccess, 0, err::kSuccess},
    };
    for (const auto& c : cases) {
        PoolPacket packet;
        char buffer[10];
        packet->InitPacket(nullptr, CPacket::kRead, buffer, 10, 100, 0, true);
        packet->m_timerOutcome = c.outcome;
        packet->CompletePacketWith(c.status, c.bytes);
        EXPECT_EQ(packet->Status(), c.expected) << c.outcome << " " << c.bytes;
        EXPECT_EQ(kova::sync::waitForSingle(packet->m_overlapped.event, 0),
                  kova::sync::kWaitObject0);
    }
}

// With kNoTimeout the event stays unsignalled through a 100 ms wait. After StopTimer the status is
// still pending, the timer's reference is gone, and the packet is not expired.
TEST(Packet, WithoutATimeOutTheTimerNeverFires) {
    PoolPacket packet;
    char buffer[1];
    packet->InitPacket(nullptr, CPacket::kRead, buffer, 1, CPacket::kNoTimeout, 0, true);
    ASSERT_TRUE(packet->StartTimer(&TimedOut, packet.p));
    EXPECT_EQ(AlertableWait(packet->m_overlapped.event, 100), kova::sync::kWaitTimeout);
    packet->StopTimer();
    EXPECT_EQ(packet->Status(), err::kIoPending);
    EXPECT_EQ(Count(packet.p), 1);
    EXPECT_FALSE(packet->IsExpired());
}

// A null buffer with length 5 fails and also sets Status. An unreadable page fails too. A null
// buffer of length 0 is accepted and leaves the packet pending.
TEST(Packet, BufferChecksGiveInvalidParameter) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* unreadable = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    CPacket packet;  // a packet on the stack, as synchronous calls use
    EXPECT_EQ(packet.InitPacket(nullptr, CPacket::kWrite, nullptr, 5, 0, 0, true),
              err::kInvalidParameter);
    EXPECT_EQ(packet.Status(), err::kInvalidParameter);
    EXPECT_EQ(packet.InitPacket(nullptr, CPacket::kWrite, unreadable, 16, 0, 0, false),
              err::kInvalidParameter);
    EXPECT_EQ(packet.InitPacket(nullptr, CPacket::kRead, nullptr, 0, 0, 0, false), err::kSuccess);
    EXPECT_EQ(packet.Status(), err::kIoPending);
    ::munmap(unreadable, page);

    // Cleared first so the check below sees the error set by this NewTransceivePacket call: a null
    // send buffer with length 4 returns null.
    kova::setLastError(0);
    EXPECT_EQ(CPacket::NewTransceivePacket(nullptr, 0, nullptr, 4, nullptr, 0, 100, 0, false),
              nullptr);
    EXPECT_EQ(kova::lastError(), err::kInvalidParameter);
}

// With the final argument false, as in these calls, a write copies the caller's bytes at
// InitPacket, so a later change to source is not seen. A read's chunk is copied back to the caller
// only on success. A transceive packet copies the send buffer when created, here already "Jello".
TEST(Packet, PrivateCopiesProtectTheCallerAndReadsComeBackOnSuccess) {
    char source[] = "hello";
    PoolPacket write;
    ASSERT_EQ(write->InitPacket(nullptr, CPacket::kWrite, source, 5, 0, 0, false), err::kSuccess);
    source[0] = 'J';
    EXPECT_EQ(std::memcmp(write->ChunkPointer(), "hello", 5), 0);

    char target[8] = {};
    PoolPacket read;
    ASSERT_EQ(read->InitPacket(nullptr, CPacket::kRead, target, 8, 0, 0, false), err::kSuccess);
    std::memcpy(read->ChunkPointer(), "data", 4);
    read->CompletePacketWith(err::kSuccess, 4);
    EXPECT_STREQ(target, "data");

    char untouched[8] = {};
    PoolPacket failed;
    failed->InitPacket(nullptr, CPacket::kRead, untouched, 8, 0, 0, false);
    std::memcpy(failed->ChunkPointer(), "junk", 4);
    failed->CompletePacketWith(err::kOperationAborted, 4);
    EXPECT_STREQ(untouched, "");

    char answer[4] = {};
    CPacket* transceive =
        CPacket::NewTransceivePacket(nullptr, 9, source, 5, answer, 4, 100, 3, false);
    ASSERT_NE(transceive, nullptr);
    EXPECT_EQ(transceive->Kind(), CPacket::kTransceive);
    EXPECT_EQ(std::memcmp(transceive->m_sendBuffer, "Jello", 5), 0);
    EXPECT_NE(static_cast<const void*>(transceive->m_sendBuffer), static_cast<void*>(source));
    EXPECT_EQ(transceive->m_deviceArgument, 9u);
    transceive->Release();
}

// Each InitPacket gives a nonzero sequence number, distinct across 100 packets even if the pool
// hands one back. A time-out of 0 is expired at once.
TEST(Packet, SequenceNumbersExpiryAndRestart) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 100; ++i) {
        PoolPacket packet;
        packet->InitPacket(nullptr, CPacket::kRead, nullptr, 0, 0, 0, true);
        EXPECT_NE(packet->m_sequence, 0u);
        seen.insert(packet->m_sequence);
        EXPECT_TRUE(packet->IsExpired());  // a time-out of 0 has passed at once
    }
    EXPECT_EQ(seen.size(), 100u);

    PoolPacket packet;
    char buffer[4];
    packet->InitPacket(nullptr, CPacket::kRead, buffer, 4, 60000, 0, true);
    EXPECT_FALSE(packet->IsExpired());
    packet->CompletePacketWith(err::kSuccess, 4);
    const std::uint32_t first = packet->m_sequence;
    packet->m_timerOutcome = 1;
    // RestartPacket returns the packet to pending with no bytes and outcome 0, gives a new
    // sequence number, and resets the event.
    packet->RestartPacket();
    EXPECT_EQ(packet->Status(), err::kIoPending);
    EXPECT_EQ(packet->m_transferred, 0u);
    EXPECT_EQ(packet->m_timerOutcome.load(), 0);
    EXPECT_NE(packet->m_sequence, first);
    EXPECT_EQ(kova::sync::waitForSingle(packet->m_overlapped.event, 0), kova::sync::kWaitTimeout);
}

}  // namespace
}  // namespace linkhost
