// The cycle counters of the three aging tests, kept in Setting.ini [TIRECOUNT] so that they
// survive restarts: InitCount (machine cycle), EMCycCount (electromagnet), CustCount (scripts).
#pragma once

#include <filesystem>

namespace vr31bench {

enum class AgingTest { Machine, EMagnet, Custom };
inline constexpr int kAgingTestCount = 3;

class CAgingCounters {
  public:
    explicit CAgingCounters(std::filesystem::path settingFile) : file_(std::move(settingFile)) {}
    int load(AgingTest test) const;  // 0 when missing
    bool store(AgingTest test, int value) const;

  private:
    std::filesystem::path file_;
};

}  // namespace vr31bench
