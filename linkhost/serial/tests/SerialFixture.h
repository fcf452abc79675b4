// Shared set-up of the serial tests: a temporary root with the process trace log open in it and
// an echo device published as COM3.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LogFiles.h"
#include "kova/io/handle.h"
#include "kova/sim/echo_device.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/trace.h"

namespace linkhost::testing {

inline constexpr char kPort[] = "\\\\.\\COM3";
inline constexpr std::uint32_t kReadWrite = kova::io::kGenericRead | kova::io::kGenericWrite;

// How often `what` occurs in `text`.
inline std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Trace texts that begin with `head`.
inline std::ptrdiff_t CountStarting(const std::vector<std::string>& texts,
                                    const std::string& head) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.rfind(head, 0) == 0; });
}

class SerialTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        m_log = root() / "comlog.txt";
        ASSERT_EQ(TraceOpen(m_log.c_str(), 8, 0), 1);
    }
    void TearDown() override { TraceClose(); }

    // Starts the echo device on COM3 (silent unless asked to echo).
    kova::sim::EchoDevice& Echo(kova::sim::EchoOptions options = {}) {
        options.port = 3;
        if (!m_echo) m_echo = std::make_unique<kova::sim::EchoDevice>(options);
        return *m_echo;
    }
    void StopEcho() { m_echo.reset(); }
    void Send(const std::string& bytes) {
        m_echo->sendUnasked({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    std::vector<std::string> LogTexts() {
        TraceClose();
        return TextsOf(m_log);
    }

    std::filesystem::path m_log;
    std::unique_ptr<kova::sim::EchoDevice> m_echo;
};

}  // namespace linkhost::testing
