// Texts the driver would show in a message box: a library has no desktop, so they go to a
// handler the host program sets (a Qt program shows a box), by default to standard error.
#pragma once

#include <string_view>

#include "vr31driver/OVR31Dev.h"

namespace kova::vr31 {

void setMessageHandler(OVR31Dev::tMessageHandler handler, void* context);
void reportMessage(std::string_view utf8Text);

inline constexpr std::string_view kSettingsFailedText = "获取参数失败！";

}  // namespace kova::vr31
