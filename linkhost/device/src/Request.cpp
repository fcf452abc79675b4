// Making a request record from the packet pool.
#include "linkhost/device/Request.h"

namespace linkhost::request {

CPacket* New(CObject* device, std::uint32_t kind, CRequester* requester, void* buffer,
             std::uint32_t length, std::uint32_t timeoutMs, std::int32_t pipe,
             kova::ErrorCode* error) {
    CPacket* r = CPacket::NewPacket();
    if (r == nullptr) {
        *error = kova::err::kNotEnoughMemory;
        return nullptr;
    }
    *error = r->InitPacket(device, kind, buffer, length, timeoutMs,
                           static_cast<std::uint32_t>(pipe), true);
    if (*error != kova::err::kSuccess) {
        r->Release();
        return nullptr;
    }
    r->m_deviceArgument = reinterpret_cast<std::uintptr_t>(requester);
    r->m_reserved = kOwnerKey;
    r->m_issuer = kova::sync::currentThreadId();
    // A recycled packet still has the event of its last completion set.
    r->m_overlapped.event.reset();
    return r;
}

void WakeIssuer(const CPacket& r) {
    // An empty APC: the issuer's alertable wait returns, sees the cancel state and gives up.
    if (r.m_issuer == 0 || r.m_issuer == kova::sync::currentThreadId()) return;
    const kova::ErrorCode saved = kova::lastError();  // a thread that has ended is no failure
    kova::sync::queueApc(r.m_issuer, [] {});
    kova::setLastError(saved);
}

}  // namespace linkhost::request
