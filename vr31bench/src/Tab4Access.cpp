// Page 4's access rule, built up level by level as the tool's access rules say.
#include "vr31bench/Tab4Access.h"

namespace vr31bench {

std::map<std::string, ControlState> page4View(int level) {
    std::map<std::string, ControlState> v;
    // Reset: everything disabled; the denomination controls shown, the rest hidden.
    for (const char* name : kPage4Controls) v[name] = {false, false};
    for (const char* name : {"ReadConfig", "RecList", "SetConfig", "RecConfig", "DenominationList"})
        v[name].visible = true;
    v["DenominationList"].enabled = true;  // a list, not a button: it is never disabled
    v["Files"].enabled = v["Picture"].enabled = true;
    v["UploadImage"].enabled = v["RecConfig"].enabled = true;
    const char* upload[] = {"UploadImg", "RED", "IRF", "IRT", "MAG", "SelectAll"};
    if (level >= 1) {
        for (const char* name : {"SetConfig", "ReadConfig", "RecList"}) v[name].enabled = true;
        for (const char* name : upload) v[name].enabled = true;
    }
    if (level >= 2) {
        v["AdjBlackVoltage"].enabled = v["AdjResultCheck"].enabled = true;
        v["UploadImage"].visible = v["StopUpload"].visible = true;
        for (const char* name : upload) v[name].visible = true;
    }
    if (level >= 3)
        for (auto& [name, state] : v) state.visible = true;
    return v;
}

}  // namespace vr31bench
