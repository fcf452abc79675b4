// Code-disc pass rule and motor-force bands.
#include "vr31bench/CodeDisc.h"

#include <cstdio>

namespace vr31bench {

CodeDiscFigures codeDiscFigures(std::uint32_t rawMin, std::uint32_t rawMax, std::uint32_t rawAvg) {
    CodeDiscFigures f;
    // Each raw figure is divided by 150 with integer truncation; for example, raw 100500 gives
    // 670.
    f.minUs = static_cast<int>(rawMin / 150);
    f.maxUs = static_cast<int>(rawMax / 150);
    f.avgUs = static_cast<int>(rawAvg / 150);
    // Passes only when min is at least 600 and both min and max lie within 125 of the average. For
    // example, 650/810/700 for min/max/avg passes.
    f.discPass = f.avgUs - f.minUs <= 125 && f.maxUs - f.avgUs <= 125 && f.minUs >= 600;
    // Speed is set only on a pass. For example, avg 800 gives 1000000 / 800 / 2 = 625.
    if (f.discPass && f.avgUs > 0) f.speedMmPerS = 1000000 / f.avgUs / 2;
    // The force band uses the average alone, even when the disc fails. Below 806 is too small, 806
    // to 961 passes, and 962 or above is too large.
    f.force = f.avgUs < 806   ? CodeDiscFigures::Force::TooSmall
              : f.avgUs < 962 ? CodeDiscFigures::Force::Pass
                              : CodeDiscFigures::Force::TooLarge;
    return f;
}

std::string CodeDiscFigures::text() const {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "Min time is: %d us \r\nMax time is: %d us \r\nAvg time is: %d us\r\n", minUs,
                  maxUs, avgUs);
    std::string out = buffer;
    if (discPass) {
        std::snprintf(buffer, sizeof buffer, "Speed : %d mm/s\r\n", speedMmPerS);
        out += buffer;
    }
    return out;
}

}  // namespace vr31bench
