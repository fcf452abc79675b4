// The part test window's logic: driving one part or the pressing pole with its result label and
// response lamp, and the code-disc and motor-force test.
#pragma once

#include <string>

#include "vr31bench/CodeDisc.h"
#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

// A part answered in time when its command took less than 100 ms ("OK"), else "NG".
constexpr bool answeredInTime(unsigned int useTimeMs) {
    return useTimeMs < 100;
}

struct PartOutcome {
    int result = 1;
    tReturnData ret{};
    std::string label;  // action text and part text
    bool inTime = false;
};

// Parts 0..4 (main, aligning, pressing, entry motor, electromagnet); actions 0 stop/close,
// 1 clockwise, 2 anticlockwise, 3 open, 4 close.
PartOutcome drivePart(OVR31Dev& dev, const CTexts& texts, int part, int action);
// The pressing pole: '0' push, '1' retract, '2' reset.
PartOutcome drivePole(OVR31Dev& dev, const CTexts& texts, char action);

struct CodeDiscOutcome {
    bool ok = false;  // the module answered 's' with three values
    CodeDiscFigures figures;
    tReturnData ret{};
};
CodeDiscOutcome runCodeDiscTest(OVR31Dev& dev);

}  // namespace vr31bench
