// Applying the filter: a case-insensitive equality on the level word or the device name.
#include "tailscope/Filter.h"

#include "kova/text.h"

namespace tailscope {

bool Filter::passes(std::string_view level, std::string_view device) const {
    if (type == 0 || condition == "*") return true;
    const int cp = kova::text::ansiCodePage();
    if (type == 1) return kova::text::equalsIgnoreAsciiCase(level, condition, cp);
    if (type == 2) return kova::text::equalsIgnoreAsciiCase(device, condition, cp);
    return false;
}

}  // namespace tailscope
