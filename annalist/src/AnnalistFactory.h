// The class object of `Annalist`: creates the process's LogManager with the first object (that
// is when the configuration file is read) and hands every new object that manager. What to do
// when there is no configuration is the caller's rule (the server ends itself).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "LogManager.h"
#include "kova/com/object.h"

namespace annalist {

class AnnalistFactory final
    : public kova::com::ComObject<AnnalistFactory, kova::com::IClassFactory> {
  public:
    // Makes the manager; null when it cannot be made (creation then fails with E_FAIL).
    using ManagerMaker = std::function<std::shared_ptr<LogManager>()>;

    explicit AnnalistFactory(ManagerMaker maker);
    // The class object as the server registers it. Made here, where the object's type stays
    // out of the caller's sight, so callers only ever release it through IClassFactory.
    static kova::com::ComPtr<kova::com::IClassFactory> makeClassObject(ManagerMaker maker);

    kova::com::HRESULT CreateInstance(kova::com::IUnknown* outer, kova::com::REFIID riid,
                                      void** ppv) override;
    kova::com::HRESULT LockServer(kova::com::BOOL lock) override;

    // The manager, once the first object made it (null before).
    std::shared_ptr<LogManager> manager() const;

  private:
    std::shared_ptr<LogManager> managerForNewObject();

    ManagerMaker maker_;
    mutable std::mutex mutex_;
    std::shared_ptr<LogManager> manager_;  // guarded by mutex_; kept until the factory ends
};

}  // namespace annalist
