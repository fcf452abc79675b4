// The access-level rule: reset, then enable level by level up to the one applied.
#include "vr31bench/AccessLevels.h"

namespace vr31bench {

AccessView accessView(int level) {
    AccessView v;
    auto& p = v.page1;
    for (const char* name : kPage1Buttons) p[name] = ControlState{};
    for (const char* name :
         {"PartTest", "SetTestMode", "ExitTestMode", "UploadOCR", "UploadRejImg", "RecordInfo"})
        p[name].visible = false;
    if (level >= 0) {
        for (const char* name : {"Refresh", "GetMacState", "GetVersion", "Deposit", "Cancel"})
            p[name].enabled = true;
        p["UploadOCR"].enabled = false;
    }
    if (level >= 1) {
        for (const char* name : {"Initialize", "CleanOut", "CleanIn", "PreDeposit",
                                 "ExitPreDeposit", "ResetProbability"})
            p[name].enabled = true;
    }
    if (level >= 2) p["AutoUpLoad"] = ControlState{false, true};
    if (level >= 3) {
        v.tab3 = true;
        for (const char* name :
             {"UploadRejImg", "UploadOCR", "PartTest", "SetTestMode", "ExitTestMode", "RecordInfo"})
            p[name].visible = true;
        for (const char* name : {"PartTest", "SetTestMode", "ExitTestMode"}) p[name].enabled = true;
        // Shown but never enabled, the image saving of the trade could not be chosen at all.
        p["UploadOCR"].enabled = true;
        v.partTestPressClockwise = true;
        p["AutoUpLoad"].visible = true;
    }
    if (level >= 4) {
        v.tab2 = true;
        v.page2Enabled = true;
    }
    return v;
}

}  // namespace vr31bench
