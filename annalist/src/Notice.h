// What a message box of the server becomes on a machine without a desktop: a line in the system
// log and on standard error. Nothing waits for anybody to read it.
#pragma once

#include <string_view>

namespace annalist {

// Error-level notice "<caption>: <text>". Safe to call from any thread (not from a signal
// handler: see CrashHandler).
void showNotice(std::string_view caption, std::string_view text);

}  // namespace annalist
