// The process-wide runtime instance and its orderly end at process exit.
#include "Runtime.h"

namespace kova::sync::detail {

Runtime::~Runtime() {
    // Started threads may still set timers or wait; they end before the timer service does.
    roster.joinAll();
    timers.stop();
}

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

}  // namespace kova::sync::detail
