// Lock objects over the platform's kernel objects; named ones follow the create-or-open rule.
#include "linkhost/runtime/SyncObjects.h"

#include "linkhost/runtime/Alertable.h"

namespace linkhost {
namespace {

// An existing handle is closed first; when creation gives no handle because the name exists,
// the existing object is opened instead.
template <class Handle, class Make>
bool createNamed(Handle& handle, std::string_view name, Make make) {
    handle.close();
    handle = make();
    if (!handle.valid() && !name.empty() && kova::lastError() == kova::err::kAlreadyExists)
        handle = Handle::open(name);
    return handle.valid();
}

}  // namespace

bool CCriticalSection::Lock(std::uint32_t) {
    m_section.lock();
    return true;
}

bool CCriticalSection::Unlock() {
    m_section.unlock();
    return true;
}

bool CSyncObject::Lock(std::uint32_t timeoutMs) {
    const kova::sync::Waitable& handle = Handle();
    if (!handle.valid()) return false;
    return AlertableWait(handle, timeoutMs) == kova::sync::kWaitObject0;
}

CEvent::CEvent(bool initiallySignalled, bool manualReset, std::string_view name) {
    Create(initiallySignalled, manualReset, name);
}

bool CEvent::Create(bool initiallySignalled, bool manualReset, std::string_view name) {
    return createNamed(m_hObject, name, [&] {
        return kova::sync::Event::create(
            manualReset ? kova::sync::ResetMode::Manual : kova::sync::ResetMode::Auto,
            initiallySignalled, name);
    });
}

bool CEvent::SetEvent() {
    return m_hObject.valid() && m_hObject.set();
}
bool CEvent::ResetEvent() {
    return m_hObject.valid() && m_hObject.reset();
}

CMutex::CMutex(bool initiallyOwned, std::string_view name) {
    Create(initiallyOwned, name);
}

bool CMutex::Create(bool initiallyOwned, std::string_view name) {
    return createNamed(m_hObject, name,
                       [&] { return kova::sync::Mutex::create(initiallyOwned, name); });
}

bool CMutex::Unlock() {
    return m_hObject.valid() && m_hObject.release();
}

CSemaphore::CSemaphore(std::int32_t initialCount, std::int32_t maximumCount,
                       std::string_view name) {
    Create(initialCount, maximumCount, name);
}

bool CSemaphore::Create(std::int32_t initialCount, std::int32_t maximumCount,
                        std::string_view name) {
    return createNamed(m_hObject, name, [&] {
        return kova::sync::Semaphore::create(initialCount, maximumCount, name);
    });
}

bool CSemaphore::Release(std::int32_t count, std::int32_t* previousCount) {
    return m_hObject.valid() && m_hObject.release(count, previousCount);
}

}  // namespace linkhost
