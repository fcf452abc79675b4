// Which controls of pages 1 and 2 and the part test window are shown and enabled at an access
// level, and which tabs are present: the rule as a plain table, so the window only applies it.
#pragma once

#include <map>
#include <string>

namespace vr31bench {

struct ControlState {
    bool visible = true;
    bool enabled = false;
};

struct AccessView {
    std::map<std::string, ControlState> page1;  // by the control's English name
    bool page2Enabled = false;                  // every control of page 2
    bool partTestPressClockwise = false;        // the pressing motor's clockwise button shown
    bool tab2 = false;                          // page 2's tab present
    bool tab3 = false;                          // page 3's tab present
};

// The buttons, check boxes and radio buttons of page 1.
inline constexpr const char* kPage1Buttons[] = {
    "Refresh",        "Initialize",  "CleanOut",        "CleanIn",      "GetMacState",
    "GetVersion",     "SetTestMode", "ExitTestMode",    "PartTest",     "PreDeposit",
    "ExitPreDeposit", "Deposit",     "Cancel",          "UploadRejImg", "RecordInfo",
    "UploadOCR",      "AutoUpLoad",  "ResetProbability"};

AccessView accessView(int level);

}  // namespace vr31bench
