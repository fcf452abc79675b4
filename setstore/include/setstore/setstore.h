// The client interface of Setstore, the configuration store: result codes, source kinds, the
// dual interfaces ICfgAccess, ICfgCollection and ICfgItem, and the identifiers clients activate
// by. Clients create CfgAccess through the component runtime (kova/com/activation.h) by
// CLSID_CfgAccess or the ProgID "Setstore.CfgAccess.1"; nothing here links the library itself.
#pragma once

#include "kova/com/dispatch_table.h"
#include "kova/com/enumerator.h"

namespace setstore {

using kova::com::BSTR;
using kova::com::HRESULT;
using kova::com::IUnknown;
using kova::com::LONG;
using kova::com::SHORT;
using kova::com::VARIANT;

// Result codes every changing method reports in its short out-parameter.
enum eRetVal : SHORT {
    CFG_SUCCESS = 0,
    CFG_UPDATENEEDCOMMIT = 1,
    CFG_NODATASOURCE = 2,
    CFG_INVALIDSECTION = 3,
    CFG_INVALIDKEY = 4,
    CFG_INVALIDDATATYPE = 5,
    CFG_LOCKED = 6,
    CFG_FAIL = 7,
};

// Source kinds for CfgOpenData and CfgCreateSource.
enum eCfgFileType : SHORT {
    CFG_DEFAULTCFGDB = 0,
    CFG_REGISTER = 1,
    CFG_INIFILE = 2,
    CFG_XMLFILE = 3,
    CFG_ACCESSDB = 4,
};

// "CFG_SUCCESS", ... for the values above; "CFG_?" for anything else.
constexpr const char* retValName(SHORT code) noexcept {
    switch (code) {
        case CFG_SUCCESS:
            return "CFG_SUCCESS";
        case CFG_UPDATENEEDCOMMIT:
            return "CFG_UPDATENEEDCOMMIT";
        case CFG_NODATASOURCE:
            return "CFG_NODATASOURCE";
        case CFG_INVALIDSECTION:
            return "CFG_INVALIDSECTION";
        case CFG_INVALIDKEY:
            return "CFG_INVALIDKEY";
        case CFG_INVALIDDATATYPE:
            return "CFG_INVALIDDATATYPE";
        case CFG_LOCKED:
            return "CFG_LOCKED";
        case CFG_FAIL:
            return "CFG_FAIL";
        default:
            return "CFG_?";
    }
}

// One child of a section: its name, its value (VT_EMPTY for sections; VT_BSTR or VT_I4 for
// keys) and 0 for a section, 1 for a key.
struct ICfgItem : kova::com::IDispatch {
    static constexpr kova::com::IID iid = kova::com::guid("3663869C-381C-49A7-8CF9-63D142CADB62");
    static const kova::com::DispatchTable<ICfgItem>& dispatchTable();

    virtual HRESULT get_ItemName(BSTR* p_pbstrName) = 0;      // dispid 1
    virtual HRESULT get_ItemValue(VARIANT* p_pvarValue) = 0;  // dispid 2
    virtual HRESULT get_ItemType(SHORT* p_plItemType) = 0;    // dispid 3
};

// A snapshot of a section's children: 1-based Item, Count and _NewEnum for for-each loops.
struct ICfgCollection : kova::com::IDispatch {
    static constexpr kova::com::IID iid = kova::com::guid("3B109226-25DF-45EE-B80C-330DA8B7E9F1");
    static const kova::com::DispatchTable<ICfgCollection>& dispatchTable();

    virtual HRESULT get__NewEnum(IUnknown** p_ppUnk) = 0;                    // dispid -4
    virtual HRESULT get_Item(LONG p_lIndex, ICfgItem** p_ppvarCfgItem) = 0;  // dispid 0
    virtual HRESULT get_Count(LONG* p_plVal) = 0;                            // dispid 1
};

// One open configuration source (registry key, INI file or XML file) and its sections and keys.
// Methods return S_OK or S_FALSE with the eRetVal in the last parameter unless noted on the
// method in docs/setstore.md.
struct ICfgAccess : kova::com::IDispatch {
    static constexpr kova::com::IID iid = kova::com::guid("D21756E2-3DEA-4B42-9DA1-9B9AD959B2B7");
    static const kova::com::DispatchTable<ICfgAccess>& dispatchTable();

    virtual HRESULT CfgOpenData(SHORT p_sSourceType, BSTR p_bstrSource, SHORT p_psCreateNew,
                                BSTR p_bstrExt, SHORT* p_psRet) = 0;
    virtual HRESULT CfgCloseData(SHORT* p_psRet) = 0;
    virtual HRESULT CfgCreateSection(BSTR p_bstrPSec, BSTR p_bstrNewSec, SHORT* p_psRet) = 0;
    virtual HRESULT CfgDeleteSection(BSTR p_bstrPSec, BSTR p_bstrDelSec, SHORT* p_psRet) = 0;
    virtual HRESULT CfgGetStringValue(BSTR p_bstrSection, BSTR p_bstrKeyName,
                                      BSTR* p_pbstrValue) = 0;
    virtual HRESULT CfgSetStringValue(BSTR p_bstrSection, BSTR p_bstrKeyName, BSTR p_bstrValue,
                                      SHORT* p_psRet) = 0;
    virtual HRESULT CfgGetIntValue(BSTR p_bstrSection, BSTR p_bstrKeyName, LONG* p_plValue) = 0;
    virtual HRESULT CfgSetIntValue(BSTR p_bstrSection, BSTR p_bstrKeyName, LONG p_lValue,
                                   SHORT* p_psRet) = 0;
    virtual HRESULT CfgGetBinaryValue(BSTR p_bstrSection, BSTR p_bstrKeyName,
                                      VARIANT* p_pvarValue) = 0;
    virtual HRESULT CfgSetBinaryValue(BSTR p_bstrSection, BSTR p_bstrKeyName, VARIANT p_varValue,
                                      SHORT* p_psRet) = 0;
    virtual HRESULT CfgCreateKey(BSTR p_bstrSection, BSTR p_bstrKeyName, VARIANT p_varInitValue,
                                 SHORT* p_psRet) = 0;
    virtual HRESULT CfgDeleteKey(BSTR p_bstrSection, BSTR p_bstrKeyName, SHORT* p_psRet) = 0;
    virtual HRESULT CfgGetAllofSameKey(BSTR p_bstrPSection, BSTR p_bstrKeyName,
                                       VARIANT* p_pvarValue, SHORT* p_psRet) = 0;
    virtual HRESULT CfgEnumChilds(BSTR p_bstrPSection, ICfgCollection** p_pvarCollection) = 0;
    virtual HRESULT CfgCommit(SHORT* p_psRet) = 0;
    virtual HRESULT CfgCreateSource(BSTR p_bstrSource, SHORT p_sSourceType, SHORT* p_psRet) = 0;
    virtual HRESULT CfgGetValues(BSTR p_bstrSection, VARIANT p_bstrKeyNames,
                                 VARIANT* p_pvarValue) = 0;
    virtual HRESULT CfgSetValues(BSTR p_bstrSection, VARIANT p_bstrKeyNames, VARIANT p_varValue,
                                 SHORT* p_psRet) = 0;
    virtual HRESULT CfgLock(LONG p_lTimeout, SHORT* p_psRet) = 0;
    virtual HRESULT CfgUnlock() = 0;
    virtual HRESULT CfgCleanup() = 0;
};

inline constexpr kova::com::CLSID CLSID_CfgAccess =
    kova::com::guid("134E661B-3240-48D9-9B67-DB67A134269C");
inline constexpr kova::com::CLSID CLSID_CfgCollection =
    kova::com::guid("2718C4A9-4DA4-46AF-9B27-7E02511357B5");
inline constexpr kova::com::CLSID CLSID_CfgItem =
    kova::com::guid("351532EB-62C9-4C93-9A09-67468CF13EDA");
// The type library SETSTORELib, version 1.0.
inline constexpr kova::com::GUID LIBID_SETSTORELib =
    kova::com::guid("18EDCC40-464F-4E9F-9FCD-62DF2BAC39A7");

inline constexpr char kProgIdCfgAccess[] = "Setstore.CfgAccess.1";
inline constexpr char kProgIdCfgCollection[] = "Setstore.CfgCollection.1";
inline constexpr char kProgIdCfgItem[] = "Setstore.CfgItem.1";

}  // namespace setstore
