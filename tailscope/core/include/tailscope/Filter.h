// The viewer's record filter: a type (0 none, 1 level word, 2 device name, higher: nothing
// passes), the chosen value's index and the condition text ("*" lets everything through).
#pragma once

#include <string>
#include <string_view>

namespace tailscope {

struct Filter {
    int type = 0;
    int valueIndex = 0;
    std::string condition = "*";  // at most 19 characters

    bool passes(std::string_view level, std::string_view device) const;
    void setCondition(std::string_view text) { condition = std::string(text.substr(0, 19)); }
};

}  // namespace tailscope
