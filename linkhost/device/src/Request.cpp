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
    // A recycled packet still has the event of its last completion set.
    r->m_overlapped.event.reset();
    return r;
}

}  // namespace linkhost::request
