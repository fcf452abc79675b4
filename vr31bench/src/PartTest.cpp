// Part commands with their labels, and the code-disc test's exchange.
#include "vr31bench/PartTest.h"

namespace vr31bench {
namespace {

std::uint32_t read32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int actionTextIndex(int action) {
    switch (action) {
        case 1:
            return 12;
        case 2:
            return 13;
        case 3:
            return 15;
        case 4:
            return 16;
        default:
            return 14;
    }
}

}  // namespace

PartOutcome drivePart(OVR31Dev& dev, const CTexts& texts, int part, int action) {
    PartOutcome out;
    out.result = dev.iCommand_0(part, action, &out.ret);
    // The language files keep no trailing blanks, so the two words are joined here.
    out.label = texts.tab1(actionTextIndex(action)) + " " +
                texts.tab1(17 + (part >= 0 && part <= 4 ? part : 0));
    out.inTime = answeredInTime(out.ret.uiUseTime);
    return out;
}

PartOutcome drivePole(OVR31Dev& dev, const CTexts& texts, char action) {
    PartOutcome out;
    out.result = dev.iCommand_4(action, &out.ret);
    const int index = action >= '0' && action <= '2' ? action - '0' : 2;
    out.label = texts.tab1(22 + index);
    out.inTime = answeredInTime(out.ret.uiUseTime);
    return out;
}

CodeDiscOutcome runCodeDiscTest(OVR31Dev& dev) {
    CodeDiscOutcome out;
    // The one data byte asks for a single measurement run.
    const unsigned char data[1] = {1};
    const int result = dev.iCommand_Code('t', data, 1, 5000, &out.ret);
    if (result == 0 && out.ret.cStatus == 's' && out.ret.uiDataLen >= 12) {
        out.ok = true;
        out.figures = codeDiscFigures(read32(out.ret.ucData), read32(out.ret.ucData + 4),
                                      read32(out.ret.ucData + 8));
    }
    return out;
}

}  // namespace vr31bench
