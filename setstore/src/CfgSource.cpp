// The source base: the named, system-wide, thread-owned lock behind CfgLock/CfgUnlock.
#include "CfgSource.h"

#include <cstdint>
#include <cstdio>

#include "setstore/setstore.h"

namespace setstore {

CfgSource::~CfgSource() {
    closeLock();
}

std::string lockNameOf(std::u16string_view source) {
    // FNV-1a over the UTF-16 code units (low byte first): the same string gives the same name in
    // every process and every build.
    std::uint64_t hash = 14695981039346656037ull;
    for (char16_t c : source) {
        for (unsigned byte : {static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8)}) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    }
    char name[48];
    std::snprintf(name, sizeof name, "Setstore.CfgLock.%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

void CfgSource::createLock(std::u16string_view source) {
    closeLock();
    // Created not owned; an existing lock of the same name (another object or process) is
    // opened as it stands.
    lock_ = kova::sync::Mutex::create(false, lockNameOf(source));
}

void CfgSource::closeLock() {
    if (!lock_.valid()) return;
    lock_.release();  // fails harmlessly when this thread does not own it
    lock_.close();
}

HRESULT CfgSource::Lock(LONG timeoutMs, SHORT* result) {
    *result = CFG_FAIL;
    if (!lock_.valid()) return kova::com::S_FALSE;
    const std::uint32_t wait =
        timeoutMs < 0 ? kova::sync::kInfinite : static_cast<std::uint32_t>(timeoutMs);
    const std::uint32_t outcome = kova::sync::waitForSingle(lock_, wait);
    // An abandoned lock is ours now and needs an unlock like any other: reporting failure would
    // leave the caller owning a lock it believes it does not hold.
    if (outcome == kova::sync::kWaitObject0 || outcome == kova::sync::kWaitAbandoned0) {
        *result = CFG_SUCCESS;
        return kova::com::S_OK;
    }
    return kova::com::S_FALSE;
}

HRESULT CfgSource::Unlock() {
    if (!lock_.valid()) return kova::com::S_FALSE;
    return lock_.release() ? kova::com::S_OK : kova::com::S_FALSE;
}

}  // namespace setstore
