// CfgAccess: the object clients create to open one configuration source at a time and read and
// write it through ICfgAccess. Not thread-safe: a client sharing one object between threads
// serialises its calls; exclusion between objects and processes is CfgLock/CfgUnlock.
#pragma once

#include <memory>

#include "CfgSource.h"
#include "kova/com/object.h"
#include "setstore/setstore.h"

namespace setstore {

class CfgAccess final : public kova::com::ComObject<CfgAccess, kova::com::Dispatch<ICfgAccess>> {
  public:
    CfgAccess() = default;
    // Closes the source (an XML source writes its changes).
    ~CfgAccess() override;

    HRESULT CfgOpenData(SHORT p_sSourceType, BSTR p_bstrSource, SHORT p_psCreateNew, BSTR p_bstrExt,
                        SHORT* p_psRet) override;
    HRESULT CfgCloseData(SHORT* p_psRet) override;
    HRESULT CfgCreateSection(BSTR p_bstrPSec, BSTR p_bstrNewSec, SHORT* p_psRet) override;
    HRESULT CfgDeleteSection(BSTR p_bstrPSec, BSTR p_bstrDelSec, SHORT* p_psRet) override;
    HRESULT CfgGetStringValue(BSTR p_bstrSection, BSTR p_bstrKeyName, BSTR* p_pbstrValue) override;
    HRESULT CfgSetStringValue(BSTR p_bstrSection, BSTR p_bstrKeyName, BSTR p_bstrValue,
                              SHORT* p_psRet) override;
    HRESULT CfgGetIntValue(BSTR p_bstrSection, BSTR p_bstrKeyName, LONG* p_plValue) override;
    HRESULT CfgSetIntValue(BSTR p_bstrSection, BSTR p_bstrKeyName, LONG p_lValue,
                           SHORT* p_psRet) override;
    HRESULT CfgGetBinaryValue(BSTR p_bstrSection, BSTR p_bstrKeyName,
                              VARIANT* p_pvarValue) override;
    HRESULT CfgSetBinaryValue(BSTR p_bstrSection, BSTR p_bstrKeyName, VARIANT p_varValue,
                              SHORT* p_psRet) override;
    HRESULT CfgCreateKey(BSTR p_bstrSection, BSTR p_bstrKeyName, VARIANT p_varInitValue,
                         SHORT* p_psRet) override;
    HRESULT CfgDeleteKey(BSTR p_bstrSection, BSTR p_bstrKeyName, SHORT* p_psRet) override;
    HRESULT CfgGetAllofSameKey(BSTR p_bstrPSection, BSTR p_bstrKeyName, VARIANT* p_pvarValue,
                               SHORT* p_psRet) override;
    HRESULT CfgEnumChilds(BSTR p_bstrPSection, ICfgCollection** p_pvarCollection) override;
    HRESULT CfgCommit(SHORT* p_psRet) override;
    HRESULT CfgCreateSource(BSTR p_bstrSource, SHORT p_sSourceType, SHORT* p_psRet) override;
    HRESULT CfgGetValues(BSTR p_bstrSection, VARIANT p_bstrKeyNames, VARIANT* p_pvarValue) override;
    HRESULT CfgSetValues(BSTR p_bstrSection, VARIANT p_bstrKeyNames, VARIANT p_varValue,
                         SHORT* p_psRet) override;
    HRESULT CfgLock(LONG p_lTimeout, SHORT* p_psRet) override;
    HRESULT CfgUnlock() override;
    HRESULT CfgCleanup() override;

  private:
    // Closes and replaces the current source, then opens the new one.
    HRESULT openSource(SHORT kind, BSTR source, SHORT createNew, BSTR extension, SHORT* result);

    std::unique_ptr<CfgSource> source_;  // null until a source kind was created
    std::u16string value_;               // values read, reused so reads need no allocation
};

}  // namespace setstore
