// The three small row icons chosen by the level word (ERROR, INFO, WARNING, compared without
// regard to case), and the icon for any other word, drawn once in code.
#pragma once

#include <QIcon>
#include <string_view>

namespace tailscope {

const QIcon& levelIcon(std::string_view level);

}  // namespace tailscope
