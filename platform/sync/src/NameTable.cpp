// The process's table of live named objects, keyed by segment path.
#include "NameTable.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Object.h"
#include "SharedSegment.h"
#include "kova/error.h"

namespace kova::sync::detail {

namespace {

struct NameTable {
    std::mutex lock;  // guards the fields; taken without the process lock
    std::unordered_map<std::string, std::weak_ptr<Object>> objects;
    std::size_t sweepAt = 64;  // size at which entries of closed objects are dropped

    // Keeps a process that makes many distinct names from keeping an entry for each.
    void sweepIfGrown() {
        if (objects.size() < sweepAt) return;
        std::erase_if(objects, [](const auto& entry) { return entry.second.expired(); });
        sweepAt = std::max<std::size_t>(64, objects.size() * 2);
    }
};

NameTable& table() {
    static NameTable instance;
    return instance;
}

}  // namespace

std::shared_ptr<Object> openNamed(std::string_view name, const NamedRequest& request) {
    const SharedSegment::Id id = SharedSegment::idFor(name);
    NameTable& names = table();
    std::lock_guard lock(names.lock);
    auto& slot = names.objects[id.path];
    if (auto existing = slot.lock()) {
        if (existing->kind() != request.kind) {
            setLastError(err::kInvalidHandle);
            return nullptr;
        }
        setLastError(request.create ? err::kAlreadyExists : err::kSuccess);
        return existing;
    }
    SharedSegment::Opened opened =
        SharedSegment::open(id, request.kind, request.create, request.init);
    if (!opened.segment) {
        names.objects.erase(id.path);
        setLastError(opened.error);
        return nullptr;
    }
    auto object = request.make(std::move(opened.segment));
    slot = object;
    names.sweepIfGrown();
    setLastError(opened.created || !request.create ? err::kSuccess : err::kAlreadyExists);
    return object;
}

}  // namespace kova::sync::detail
