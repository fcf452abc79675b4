// The lost-line policy on a clock of the test's own: the back-off of the attempts and how often
// the loss is traced.
#include <chrono>
#include <string>

#include "SerialFixture.h"
#include "linkhost/serial/LineLoss.h"

namespace linkhost {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class LineLossTest : public testing::SerialTest {
  protected:
    LineLoss::Clock::time_point now{};
    LineLoss loss{{milliseconds(1000), milliseconds(60000), milliseconds(300000)},
                  [this] { return now; }};
};

TEST_F(LineLossTest, AttemptsBackOffToAMinuteAndTheLossIsTracedOnceThenEveryFiveMinutes) {
    loss.Lost("COM3");
    loss.Lost("COM3");  // still the same loss
    EXPECT_TRUE(loss.IsLost());
    std::vector<std::uint32_t> delays;
    // An hour of attempts, each after the wait asked for.
    while (now < LineLoss::Clock::time_point{} + seconds(3600)) {
        delays.push_back(loss.RetryDelayMs());
        now += milliseconds(loss.RetryDelayMs());
        loss.Failed("COM3", 2);
    }
    const std::vector<std::uint32_t> start = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    ASSERT_GE(delays.size(), start.size());
    EXPECT_EQ(std::vector<std::uint32_t>(delays.begin(), delays.begin() + 8), start);
    loss.Back("COM3");
    loss.Back("COM3");
    EXPECT_FALSE(loss.IsLost());

    const auto texts = LogTexts();
    const auto starting = [&](const std::string& head) {
        return testing::CountStarting(texts, head);
    };
    EXPECT_EQ(starting("LINE LOST(COM3): "), 1);
    EXPECT_EQ(starting("LINE STILL LOST(COM3): "), 12) << "every five minutes of an hour";
    EXPECT_EQ(starting("LINE BACK(COM3): open again after " + std::to_string(delays.size()) +
                       " failed attempts in 3"),
              1);
}

}  // namespace
}  // namespace linkhost
