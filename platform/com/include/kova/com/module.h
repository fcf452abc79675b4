// The module lock count of one binary (an executable or one in-process server library): live
// objects and server locks hold it; a library may be unloaded and a local server may end when
// it is 0. Thread-safe.
#pragma once

#include <functional>

#include "kova/com/types.h"

namespace kova::com {

class Module {
  public:
    // Each binary that links the runtime has its own module (in-process servers are linked with
    // their runtime symbols hidden, see kova_add_inproc_server).
    static Module& instance();

    LONG lock() noexcept;
    // When the count falls to 0 the last-unlock rule (if any) runs on the calling thread.
    LONG unlock() noexcept;
    LONG lockCount() const noexcept;

    // The rule a local server runs when the count falls to 0 (for example: suspend its class
    // objects and signal its shutdown monitor). Replaces an earlier rule; empty clears it.
    void setLastUnlockRule(std::function<void()> rule);

  private:
    Module() = default;
    struct State;
    State& state() const;
};

// Convenience for module-wide counting in object constructors and destructors.
inline Module& module() {
    return Module::instance();
}

}  // namespace kova::com
