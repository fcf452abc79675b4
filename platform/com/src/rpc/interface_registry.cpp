// The remotable interfaces known in this process.
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kova/com/marshal.h"

namespace kova::com {
namespace {

// Looked up by every call that crosses a process boundary, from many threads at once, and
// changed only as interfaces register: readers share the lock.
struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<GUID, InterfaceInfo, GuidHash> byIid;  // guarded by mutex
};

Registry& registry() {
    static Registry r;  // outlives the runtime's threads (see Runtime::Runtime)
    return r;
}

}  // namespace

bool registerInterfaceInfo(const InterfaceInfo& info) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.byIid.emplace(info.iid, info);
    return true;
}

const InterfaceInfo* findInterfaceInfo(const IID& iid) {
    // A thread mostly asks for the interface it asked for last. Entries are never removed and
    // stay where they are as the table grows, so the remembered one stays valid.
    thread_local IID lastIid = GUID_NULL;
    thread_local const InterfaceInfo* last = nullptr;
    if (last && iid == lastIid) return last;
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.byIid.find(iid);
    if (it == r.byIid.end()) return nullptr;
    lastIid = iid;
    last = &it->second;
    return last;
}

}  // namespace kova::com
