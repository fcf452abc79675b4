// The class object: lazy creation of the manager and of Annalist objects.
#include "AnnalistFactory.h"

#include "Annalist.h"

namespace annalist {

AnnalistFactory::AnnalistFactory(ManagerMaker maker)
    : ComObject(kova::com::ModuleLock::NotCounted), maker_(std::move(maker)) {}

kova::com::ComPtr<kova::com::IClassFactory> AnnalistFactory::makeClassObject(ManagerMaker maker) {
    return create(std::move(maker));
}

std::shared_ptr<LogManager> AnnalistFactory::managerForNewObject() {
    std::lock_guard lock(mutex_);
    // The maker runs under the lock, so concurrent first creations make one manager; a null result
    // is not kept, and the next CreateInstance tries again.
    if (!manager_) manager_ = maker_();
    return manager_;
}

std::shared_ptr<LogManager> AnnalistFactory::manager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

HRESULT AnnalistFactory::CreateInstance(kova::com::IUnknown* outer, kova::com::REFIID riid,
                                        void** ppv) {
    if (!ppv) return kova::com::E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused.
    if (outer) return kova::com::CLASS_E_NOAGGREGATION;
    std::shared_ptr<LogManager> manager = managerForNewObject();
    if (!manager) return kova::com::E_FAIL;
    kova::com::ComPtr<Annalist> object = Annalist::create(std::move(manager));
    // The caller's reference comes from QueryInterface; if riid is not supported, the local ComPtr
    // is the only holder and the new object ends with it.
    return object->QueryInterface(riid, ppv);
}

HRESULT AnnalistFactory::LockServer(kova::com::BOOL lock) {
    // Only the module's lock count changes; the factory keeps no count of its own.
    if (lock)
        kova::com::module().lock();
    else
        kova::com::module().unlock();
    return kova::com::S_OK;
}

}  // namespace annalist
