// Text of records and language files is in the ANSI code page; Qt wants UTF-16.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tailscope {

QString fromAnsi(std::string_view text);
std::string toAnsi(const QString& text);

}  // namespace tailscope
