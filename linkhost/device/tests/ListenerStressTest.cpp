// Listeners added and removed from several threads while the worker hands out data: no hang, no
// listener left without a worker. Bounded rounds; a hang ends the process after a bounded wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "TestDevice.h"
#include "TestRequester.h"
#include "kova/testsupport/TempRoot.h"

namespace linkhost {
namespace {

using testing::TestDevice;
using testing::TestRequester;

class ListenerStressTest : public kova::testsupport::RootedTest {
  protected:
    TestDevice device;
    TestRequester a, b;
};

// Two clients add and remove listeners over and over while the worker hands out data under the
// device lock: the last removal waits for the worker, an addition starts the next one. Nothing
// may hang (a hang ends the process after a bounded wait rather than hanging the suite), and
// while a client's listener is in, a worker thread must exist.
TEST_F(ListenerStressTest, ListenersComingAndGoingWhileDataFlowNeitherHangNorLoseTheWorker) {
    device.SetUnasked(true);
    std::atomic<int> withoutWorker{0};
    const auto client = [&](TestRequester* who) {
        for (int round = 0; round < 300; ++round) {
            device.AddListener(who);
            if (!device.WorkerAlive()) ++withoutWorker;
            device.RemoveListener(who);
        }
    };
    std::promise<void> finished;
    std::thread clients([&] {
        std::thread other(client, &a);
        client(&b);
        other.join();
        finished.set_value();
    });
    if (finished.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "listeners and worker deadlocked\n");
        std::_Exit(EXIT_FAILURE);
    }
    clients.join();
    EXPECT_EQ(withoutWorker.load(), 0);
    EXPECT_FALSE(device.HasWorker());
    EXPECT_FALSE(device.WorkerAlive());
}

}  // namespace
}  // namespace linkhost
