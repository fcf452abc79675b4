// SIGTERM and SIGINT sent to this process while a ShutdownSignals object lives: the function
// runs on the object's thread, the process goes on, and the handlers from before come back.
#include "kova/fault/shutdown_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "kova/testsupport/TempRoot.h"

namespace kova::fault {
namespace {

void (*currentHandler(int signal))(int) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(ShutdownSignals, EachSignalCallsTheFunctionInsteadOfEndingTheProcess) {
    std::atomic<int> calls{0};
    ShutdownSignals signals([&] { ++calls; });
    ASSERT_TRUE(signals.installed());
    EXPECT_EQ(signals.received(), 0);
    int expected = 0;
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ++expected;
        EXPECT_TRUE(testsupport::waitUntil([&] { return calls.load() == expected; }));
        EXPECT_EQ(signals.received(), signal);
    }
}

TEST(ShutdownSignals, TheHandlersFromBeforeComeBackAndOnlyOneObjectInstalls) {
    ASSERT_EQ(::signal(SIGINT, SIG_IGN), SIG_DFL);
    {
        ShutdownSignals first([] {});
        ShutdownSignals second([] { ADD_FAILURE() << "the second object was called"; });
        EXPECT_TRUE(first.installed());
        EXPECT_FALSE(second.installed());
        EXPECT_NE(currentHandler(SIGTERM), SIG_DFL);
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        EXPECT_TRUE(testsupport::waitUntil([&] { return first.received() == SIGTERM; }));
    }
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGINT), SIG_IGN);
    ShutdownSignals later([] {});
    EXPECT_TRUE(later.installed());
}

}  // namespace
}  // namespace kova::fault
