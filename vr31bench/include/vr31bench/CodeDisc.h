// The code-disc and motor-force test's figures from the module's three raw timer values.
#pragma once

#include <cstdint>
#include <string>

namespace vr31bench {

struct CodeDiscFigures {
    enum class Force { TooSmall, Pass, TooLarge };
    int minUs = 0, maxUs = 0, avgUs = 0;
    bool discPass = false;
    int speedMmPerS = 0;  // only when the disc passes
    Force force = Force::TooSmall;
    // "Min time is: ..." lines, with the speed line when the disc passes.
    std::string text() const;
};

// Raw values are timer ticks of 1/150 us, in the order minimum, maximum, average.
CodeDiscFigures codeDiscFigures(std::uint32_t rawMin, std::uint32_t rawMax, std::uint32_t rawAvg);

}  // namespace vr31bench
