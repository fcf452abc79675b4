// The remotable interfaces known in this process.
#include <mutex>
#include <unordered_map>

#include "kova/com/marshal.h"

namespace kova::com {
namespace {

struct Registry {
    std::mutex mutex;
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
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byIid.find(iid);
    return it == r.byIid.end() ? nullptr : &it->second;
}

}  // namespace kova::com
