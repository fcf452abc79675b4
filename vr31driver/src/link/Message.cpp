// The message handler slot of the driver.
#include "link/Message.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kova::vr31 {

namespace {

std::mutex gHandlerMutex;  // guards the two values below
OVR31Dev::tMessageHandler gHandler = nullptr;
void* gContext = nullptr;

}  // namespace

void setMessageHandler(OVR31Dev::tMessageHandler handler, void* context) {
    std::lock_guard lock(gHandlerMutex);
    gHandler = handler;
    gContext = context;
}

// The handler and context are copied under the lock and called after it is released, so a handler
// may call setMessageHandler itself. The std::string copy gives the NUL-terminated text that both
// paths pass on.
void reportMessage(std::string_view utf8Text) {
    OVR31Dev::tMessageHandler handler;
    void* context;
    {
        std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
        context = gContext;
    }
    const std::string text(utf8Text);
    if (handler)
        handler(text.c_str(), context);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace kova::vr31
