// The fixture of the serial-line tests: an echo device published as COM5 in the test's own
// system root and the line opened on it. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "IoTesting.h"
#include "kova/sim/echo_device.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::io::testing {

constexpr int kPort = 5;

class SerialIoTest : public testsupport::RootedTest {
  protected:
    void open(const sim::EchoOptions& options = {.port = kPort}) {
        device_.emplace(options);
        line_ = openLine(kPort);
        ASSERT_TRUE(line_.valid()) << lastError();
    }
    // Waits until the line holds `count` received bytes.
    void waitForWaiting(std::uint32_t count) {
        ComStat stat;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return clearCommError(line_, nullptr, &stat) && stat.inQueue >= count; }));
    }

    std::optional<sim::EchoDevice> device_;
    IoHandle line_;
};

}  // namespace kova::io::testing
