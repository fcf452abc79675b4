// Which controls of page 4 are shown and enabled at an access level: the rule as a plain table,
// so the page only applies it. The denomination controls are there for everyone; the image
// upload from level 2; calibrations, the list of saved files and the picture from level 3.
#pragma once

#include <map>
#include <string>

#include "vr31bench/AccessLevels.h"

namespace vr31bench {

// The controls of page 4 by their English names ("UploadImage" is the upload group, "Files" the
// list of saved files, "Picture" the picture box, "RecConfig" the denomination group).
inline constexpr const char* kPage4Controls[] = {"UploadImage",
                                                 "RED",
                                                 "IRF",
                                                 "IRT",
                                                 "MAG",
                                                 "SelectAll",
                                                 "UploadImg",
                                                 "StopUpload",
                                                 "AdjBlackVoltage",
                                                 "AdjWhiteVoltage",
                                                 "AdjResultCheck",
                                                 "RecConfig",
                                                 "ReadConfig",
                                                 "RecList",
                                                 "SetConfig",
                                                 "DenominationList",
                                                 "Files",
                                                 "Picture"};

std::map<std::string, ControlState> page4View(int level);

}  // namespace vr31bench
