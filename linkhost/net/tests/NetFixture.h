// Shared set-up of the network tests: a temporary root with the process trace log open in it,
// and the trace texts read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogFiles.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/trace.h"

namespace linkhost::testing {

class NetTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        m_log = root() / "comlog.txt";
        ASSERT_EQ(TraceOpen(m_log.c_str(), m_levelMask, 0), 1);
    }
    // Opens the log again with this level mask (8: information lines too).
    void TraceLevel(std::uint32_t mask) {
        m_levelMask = mask;
        TraceClose();
        TraceOpen(m_log.c_str(), m_levelMask, 0);
    }
    void TearDown() override { TraceClose(); }

    // The trace texts so far (the log is closed to flush it, then opened again).
    std::vector<std::string> LogTexts() {
        TraceClose();
        auto texts = TextsOf(m_log);
        TraceOpen(m_log.c_str(), m_levelMask, 0);
        return texts;
    }
    // Trace texts that are `text` or end with it (error reports lead with time and source).
    std::size_t LogCount(const std::string& text) {
        const auto texts = LogTexts();
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.size() >= text.size() &&
                   t.compare(t.size() - text.size(), text.size(), text) == 0;
        });
    }
    // Trace texts that begin with `head`.
    std::size_t LogStarting(const std::string& head) {
        const auto texts = LogTexts();
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.rfind(head, 0) == 0; });
    }
    // Dump lines (the texts that are no trace line of their own).
    std::size_t DumpLines() {
        const auto texts = LogTexts();
        return std::count(texts.begin(), texts.end(), std::string("<bad line>"));
    }

    std::filesystem::path m_log;
    std::uint32_t m_levelMask = 8;
};

}  // namespace linkhost::testing
