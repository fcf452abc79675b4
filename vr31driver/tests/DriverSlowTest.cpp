// The time-outs of the link against the simulated module on a pseudo-terminal: a silent module,
// a missing acknowledgement, a reply cut short and a reply later than the command time-out.
// These wait out real time-outs of seconds.
#include <gtest/gtest.h>

#include <chrono>

#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31driver/OVR31Dev.h"

namespace {

namespace sim = kova::sim::vr31;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The simulator serves this same port number, and SetUp opens the driver on it.
constexpr int kPort = 9;

class DriverSlowTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        // The simulator is created before the driver opens the port, and TearDown closes the
        // driver before destroying the simulator.
        sim_ = std::make_unique<sim::Simulator>(sim::Scenario{}, kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
    }
    void TearDown() override {
        dev_.vCloseComm();
        sim_.reset();
    }
    void inject(sim::FaultKind kind, int count = 1) {
        sim::Fault fault;
        fault.kind = kind;
        fault.count = count;
        // Cut and delay are set on every fault whatever its kind. The Delay test expects failure
        // between 2000 and 2500 ms, so this 2500 ms delay outlasts the command time-out it
        // measures.
        fault.cut = 3;
        fault.delay = milliseconds(2500);
        sim_->addFault(fault);
    }
    // Runs command A; its result, and the time it took.
    std::pair<int, milliseconds> timedA() {
        const auto start = Clock::now();
        const int result = dev_.iCommand_A(&ret_);
        return {result, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
    }

    OVR31Dev dev_;
    std::unique_ptr<sim::Simulator> sim_;
    tReturnData ret_{};
};

TEST_F(DriverSlowTest, ASilentModuleIsAskedThreeTimesOver3750Ms) {
    inject(sim::FaultKind::Silence, -1);
    const auto [result, took] = timedA();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sim_->framesReceived(), 3u);
    // Three attempts waiting 1000, 1250 and 1500 ms make 3750 ms; 50 ms of slack gives a floor of
    // 3700 ms, the same floor the driver's own uiUseTime is held to.
    EXPECT_GE(took, milliseconds(1000 + 1250 + 1500 - 50));
    EXPECT_LT(took, milliseconds(6000));
    EXPECT_GE(ret_.uiUseTime, 3700u);
}

TEST_F(DriverSlowTest, AMissingAcknowledgementIsMadeUpByTheSecondAttempt) {
    inject(sim::FaultKind::NoAck);
    const auto [result, took] = timedA();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ret_.cStatus, 's');
    EXPECT_EQ(sim_->framesReceived(), 2u);
    // Only the first attempt goes unanswered, so about one 1000 ms wait passes before the second
    // frame gets its reply, well under the 2500 ms bound.
    EXPECT_GE(took, milliseconds(1000 - 50));
    EXPECT_LT(took, milliseconds(2500));
}

TEST_F(DriverSlowTest, AReplyCutShortEndsWithItsReadTimeOut) {
    inject(sim::FaultKind::Truncate);
    const auto [result, took] = timedA();
    EXPECT_EQ(result, 1);
    EXPECT_GE(took, milliseconds(3000 - 50)) << "the body read waits 3000 ms";
    EXPECT_LT(took, milliseconds(5000));
    // The bytes left over from the cut reply must not spoil the next exchange, which is expected
    // to succeed.
    EXPECT_EQ(dev_.iCommand_A(&ret_), 0) << "the next exchange purges the rest";
}

TEST_F(DriverSlowTest, AReplyLaterThanTheCommandTimeOutFails) {
    inject(sim::FaultKind::Delay);
    const auto [result, took] = timedA();
    EXPECT_EQ(result, 1);
    EXPECT_GE(took, milliseconds(2000 - 50));
    EXPECT_LT(took, milliseconds(2500));
}

}  // namespace
