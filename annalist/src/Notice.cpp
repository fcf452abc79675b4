// Notices to syslog and standard error.
#include "Notice.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace annalist {

// Trailing line feeds and carriage returns are cut so that a text such as kConfigMissing, "Can not
// find x\n", gives the single line "error: Can not find x".
void showNotice(std::string_view caption, std::string_view text) {
    std::string body(text);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    const std::string line = std::string(caption) + ": " + body;
    ::syslog(LOG_ERR, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace annalist
