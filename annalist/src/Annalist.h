// The component object `Annalist` that clients create: IAnnalist over the process's one
// LogManager. It converts BSTRs and VARIANTs to ANSI text and bytes and leaves every rule to the
// manager. Created by AnnalistFactory; one object is one logging connection.
#pragma once

#include <atomic>
#include <memory>

#include "LogManager.h"
#include "annalist/IAnnalist.h"
#include "kova/com/object.h"

namespace annalist {

class Annalist final : public kova::com::ComObject<Annalist, kova::com::Dispatch<IAnnalist>> {
  public:
    explicit Annalist(std::shared_ptr<LogManager> manager);
    // Releasing a registered object that was not closed closes it.
    ~Annalist() override;

    HRESULT hrInitLog(BSTR p_bstrSectionName, BSTR p_bstrDevice) override;
    HRESULT hrLog(BSTR p_bstrData, INT p_iPriority, INT p_iInfoCatalog) override;
    HRESULT hrLogVariant(VARIANT p_varData, INT p_iPriority, INT p_iInfoCatalog,
                         INT p_iLen) override;
    HRESULT hrCloseLog() override;
    HRESULT hrSetConfig(BSTR p_bstrName, BSTR p_bstrValue) override;
    HRESULT hrGetConfig(BSTR p_bstrName, BSTR* p_bstrValue) override;
    HRESULT hrWriteAllLog() override;
    HRESULT hrLogRaw(BSTR p_bstrData, INT p_iPriority, INT p_iInfoCatalog) override;
    HRESULT hrLogVariantRaw(VARIANT p_varData, INT p_iPriority, INT p_iInfoCatalog,
                            INT p_iLen) override;

  private:
    HRESULT logText(BSTR data, INT priority, INT catalog, bool raw);
    HRESULT logVariant(const VARIANT& data, INT priority, INT catalog, bool raw);

    const std::shared_ptr<LogManager> manager_;
    const ClientKey key_;
    std::atomic<bool> closed_{false};
};

}  // namespace annalist
