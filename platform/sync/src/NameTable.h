// Named objects of this process by segment: a second create or open of a name in the same
// process reaches the same object, so its waiters are woken at once. Not for the segment files
// themselves (SharedSegment.h).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Cores.h"

namespace kova::sync::detail {

class Object;
class SharedSegment;

struct NamedRequest {
    Kind kind;
    bool create;                            // false: open only
    std::function<void(ObjectCore&)> init;  // a new segment's core
    std::function<std::shared_ptr<Object>(std::unique_ptr<SharedSegment>)> make;
};

// Opens (or creates) the object named `name`: null with lastError 2 (missing), 6 (another
// kind) or a system error; otherwise lastError is 183 when it existed, else 0.
std::shared_ptr<Object> openNamed(std::string_view name, const NamedRequest& request);

}  // namespace kova::sync::detail
