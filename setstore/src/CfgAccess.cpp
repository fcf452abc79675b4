// CfgAccess's methods: the no-source answers, source replacement, the conversions of the
// typed calls and the multi-value arrays; and the dispatch table of ICfgAccess.
#include "CfgAccess.h"

#include "CfgCollection.h"
#include "CfgIniSource.h"
#include "CfgRegSource.h"
#include "CfgXmlSource.h"
#include "MultiValueArgs.h"
#include "ValueText.h"

namespace setstore {

using namespace kova::com;

namespace {

// Lets the source methods take each BSTR argument as a UTF-16 view; the view does not own the
// text, so it is used only while the call lasts.
std::u16string_view view(BSTR s) {
    return bstrView(s);
}

// The shared answer when no source kind was created yet: the code goes into the out-parameter, and
// S_FALSE keeps the call from failing at the HRESULT level.
HRESULT noSource(SHORT* result) {
    *result = CFG_NODATASOURCE;
    return S_FALSE;
}

// Turns the eCfgFileType value into a new source that is not yet open. For example, kind 2
// (CFG_INIFILE) gives a CfgIniSource, and kind 4 gives null, which openSource reports as CFG_FAIL
// with S_OK.
std::unique_ptr<CfgSource> makeSource(SHORT kind) {
    switch (kind) {
        case CFG_REGISTER:
            return std::make_unique<CfgRegSource>();
        case CFG_INIFILE:
            return std::make_unique<CfgIniSource>();
        case CFG_XMLFILE:
            return std::make_unique<CfgXmlSource>();
        default:  // CFG_DEFAULTCFGDB, CFG_ACCESSDB and unknown kinds have no source
            return nullptr;
    }
}

}  // namespace

// Binds each ICfgAccess method to the dispid and name that late-bound callers use. The dispids do
// not follow declaration order (the int and binary accessors are 19 to 22), so changing a number
// here changes what those callers reach.
const DispatchTable<ICfgAccess>& ICfgAccess::dispatchTable() {
    static const DispatchTable<ICfgAccess> table{
        disp::method<&ICfgAccess::CfgOpenData>(2, u"CfgOpenData", disp::Retval),
        disp::method<&ICfgAccess::CfgCloseData>(3, u"CfgCloseData", disp::Retval),
        disp::method<&ICfgAccess::CfgCreateSection>(4, u"CfgCreateSection", disp::Retval),
        disp::method<&ICfgAccess::CfgDeleteSection>(5, u"CfgDeleteSection", disp::Retval),
        disp::method<&ICfgAccess::CfgGetStringValue>(6, u"CfgGetStringValue", disp::Retval),
        disp::method<&ICfgAccess::CfgSetStringValue>(7, u"CfgSetStringValue", disp::Retval),
        disp::method<&ICfgAccess::CfgGetIntValue>(19, u"CfgGetIntValue", disp::Retval),
        disp::method<&ICfgAccess::CfgSetIntValue>(20, u"CfgSetIntValue", disp::Retval),
        disp::method<&ICfgAccess::CfgGetBinaryValue>(21, u"CfgGetBinaryValue", disp::Retval),
        disp::method<&ICfgAccess::CfgSetBinaryValue>(22, u"CfgSetBinaryValue", disp::Retval),
        disp::method<&ICfgAccess::CfgCreateKey>(8, u"CfgCreateKey", disp::Retval),
        disp::method<&ICfgAccess::CfgDeleteKey>(9, u"CfgDeleteKey", disp::Retval),
        disp::method<&ICfgAccess::CfgGetAllofSameKey>(10, u"CfgGetAllofSameKey", disp::Retval),
        disp::method<&ICfgAccess::CfgEnumChilds>(11, u"CfgEnumChilds", disp::Retval),
        disp::method<&ICfgAccess::CfgCommit>(12, u"CfgCommit", disp::Retval),
        disp::method<&ICfgAccess::CfgCreateSource>(13, u"CfgCreateSource", disp::Retval),
        disp::method<&ICfgAccess::CfgGetValues>(14, u"CfgGetValues", disp::Retval),
        disp::method<&ICfgAccess::CfgSetValues>(15, u"CfgSetValues", disp::Retval),
        disp::method<&ICfgAccess::CfgLock>(16, u"CfgLock"),  // [out], not [out,retval]
        disp::method<&ICfgAccess::CfgUnlock>(17, u"CfgUnlock"),
        disp::method<&ICfgAccess::CfgCleanup>(18, u"CfgCleanup"),
    };
    return table;
}

// The result code is dropped because a destructor has no way to report it.
CfgAccess::~CfgAccess() {
    if (!source_) return;
    SHORT ignored;
    source_->Close(&ignored);
}

// The result starts as CFG_FAIL, so every early exit reports failure unless the new source's Open
// writes its own code.
HRESULT CfgAccess::openSource(SHORT kind, BSTR source, SHORT createNew, BSTR extension,
                              SHORT* result) {
    *result = CFG_FAIL;
    if (source_) {
        SHORT closed = CFG_FAIL;
        // CFG_NODATASOURCE counts as closed because a source already closed by CfgCloseData
        // answers that way. Any other failure returns before replacing, so the old source stays
        // current and the new one is never made.
        source_->Close(&closed);
        // An XML source whose changes cannot be written stays, open, with its changes.
        if (closed != CFG_SUCCESS && closed != CFG_NODATASOURCE) return S_OK;
        // The old source is destroyed here even when the new kind yields no source, which leaves
        // source_ null.
        source_.reset();
    }
    source_ = makeSource(kind);
    // Unsupported kind: source_ stays null, the result stays CFG_FAIL and the HRESULT is S_OK.
    if (!source_) return S_OK;
    return source_->Open(view(source), view(extension), createNew, result);
}

HRESULT CfgAccess::CfgOpenData(SHORT p_sSourceType, BSTR p_bstrSource, SHORT p_psCreateNew,
                               BSTR p_bstrExt, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    return openSource(p_sSourceType, p_bstrSource, p_psCreateNew, p_bstrExt, p_psRet);
}

// Note that the parameter order is source then kind, the reverse of CfgOpenData. Passing createNew
// as 1 is the value CfgIniSource::Open needs to create a missing file.
HRESULT CfgAccess::CfgCreateSource(BSTR p_bstrSource, SHORT p_sSourceType, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    // Creates what is missing; an existing file or key is opened, not emptied.
    return openSource(p_sSourceType, p_bstrSource, 1, nullptr, p_psRet);
}

HRESULT CfgAccess::CfgCloseData(SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    // The closed source stays, so later calls report CFG_NODATASOURCE.
    return source_->Close(p_psRet);
}

HRESULT CfgAccess::CfgCreateSection(BSTR p_bstrPSec, BSTR p_bstrNewSec, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    // The CFG_FAIL set just above is what the caller sees if the source returns without writing a
    // code; the other forwarding setters follow the same pattern.
    return source_->CreateSection(view(p_bstrPSec), view(p_bstrNewSec), p_psRet);
}

HRESULT CfgAccess::CfgDeleteSection(BSTR p_bstrPSec, BSTR p_bstrDelSec, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    return source_->DeleteSection(view(p_bstrPSec), view(p_bstrDelSec), p_psRet);
}

// The text goes through the member value_ so repeated reads reuse its buffer. The source's HRESULT
// is returned whatever it was, and the INI source clears the value first, so a missing key gives
// an empty BSTR with S_FALSE.
HRESULT CfgAccess::CfgGetStringValue(BSTR p_bstrSection, BSTR p_bstrKeyName, BSTR* p_pbstrValue) {
    if (!p_pbstrValue) return E_POINTER;
    *p_pbstrValue = nullptr;
    // With no source the result is a null BSTR and S_FALSE; no result code exists to set.
    if (!source_) return S_FALSE;
    const HRESULT hr = source_->GetValue(view(p_bstrSection), view(p_bstrKeyName), &value_);
    *p_pbstrValue = bstrFromUtf16(value_);
    if (!*p_pbstrValue) return E_OUTOFMEMORY;
    return hr;
}

HRESULT CfgAccess::CfgSetStringValue(BSTR p_bstrSection, BSTR p_bstrKeyName, BSTR p_bstrValue,
                                     SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    return source_->SetValue(view(p_bstrSection), view(p_bstrKeyName), view(p_bstrValue),
                             kValueString, p_psRet);
}

HRESULT CfgAccess::CfgGetIntValue(BSTR p_bstrSection, BSTR p_bstrKeyName, LONG* p_plValue) {
    if (!p_plValue) return E_POINTER;
    if (!source_) return S_FALSE;  // the value is left as it was
    std::u16string value;
    // Any read other than S_OK becomes E_FAIL and leaves *p_plValue as it was. For the INI source
    // this includes a key with an empty value.
    if (source_->GetValue(view(p_bstrSection), view(p_bstrKeyName), &value) != S_OK) return E_FAIL;
    *p_plValue = textToLong(value);
    return S_OK;
}

HRESULT CfgAccess::CfgSetIntValue(BSTR p_bstrSection, BSTR p_bstrKeyName, LONG p_lValue,
                                  SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    // The value is stored as text, tagged kValueInteger; the INI source ignores that tag.
    return source_->SetValue(view(p_bstrSection), view(p_bstrKeyName), longToText(p_lValue),
                             kValueInteger, p_psRet);
}

HRESULT CfgAccess::CfgGetBinaryValue(BSTR p_bstrSection, BSTR p_bstrKeyName, VARIANT* p_pvarValue) {
    if (!p_pvarValue) return E_POINTER;
    variantInit(p_pvarValue);
    if (!source_) return S_FALSE;
    std::u16string value;
    // A missing key gives S_FALSE with VT_EMPTY; only a key that exists reaches E_NOTIMPL.
    if (source_->GetValue(view(p_bstrSection), view(p_bstrKeyName), &value) != S_OK) return S_FALSE;
    return E_NOTIMPL;  // binary values are not supported
}

// The pointer and source checks run first, so a caller without a source still sees
// CFG_NODATASOURCE rather than E_NOTIMPL.
HRESULT CfgAccess::CfgSetBinaryValue(BSTR, BSTR, VARIANT, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    return E_NOTIMPL;
}

HRESULT CfgAccess::CfgCreateKey(BSTR p_bstrSection, BSTR p_bstrKeyName, VARIANT p_varInitValue,
                                SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    std::u16string text;
    // An initial value that variantToText cannot turn into text creates nothing and reports
    // CFG_FAIL with S_FALSE.
    if (!variantToText(p_varInitValue, &text)) return S_FALSE;
    return source_->CreateKey(view(p_bstrSection), view(p_bstrKeyName), text, p_psRet);
}

HRESULT CfgAccess::CfgDeleteKey(BSTR p_bstrSection, BSTR p_bstrKeyName, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    return source_->DeleteKey(view(p_bstrSection), view(p_bstrKeyName), p_psRet);
}

HRESULT CfgAccess::CfgGetAllofSameKey(BSTR, BSTR, VARIANT* p_pvarValue, SHORT* p_psRet) {
    // Not implemented by any source: nothing is read, and the result code does not claim
    // otherwise.
    if (p_pvarValue) variantInit(p_pvarValue);
    // Both pointers are optional here, unlike in the other methods, and the HRESULT is always
    // S_OK.
    if (p_psRet) *p_psRet = source_ ? CFG_FAIL : CFG_NODATASOURCE;
    return S_OK;
}

HRESULT CfgAccess::CfgEnumChilds(BSTR p_bstrPSection, ICfgCollection** p_pvarCollection) {
    if (!p_pvarCollection) return E_POINTER;
    *p_pvarCollection = nullptr;
    if (!source_) return S_FALSE;
    CfgItemList items;
    // The source's HRESULT is ignored: a failed or empty enumeration still yields an empty
    // collection, so callers test Count rather than the return value.
    source_->EnumChilds(view(p_bstrPSection), &items);  // whatever it reports, a collection
    ComPtr<CfgCollection> collection = CfgCollection::create(items);
    // QueryInterface gives the caller its own reference, and the local ComPtr drops its reference
    // at scope end.
    return collection->QueryInterface(ICfgCollection::iid,
                                      reinterpret_cast<void**>(p_pvarCollection));
}

HRESULT CfgAccess::CfgCommit(SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    return source_->Commit(p_psRet);
}

HRESULT CfgAccess::CfgGetValues(BSTR p_bstrSection, VARIANT p_bstrKeyNames, VARIANT* p_pvarValue) {
    if (!p_pvarValue) return E_POINTER;
    variantInit(p_pvarValue);
    // Unlike the other methods, having no source is E_FAIL here.
    if (!source_) return E_FAIL;
    std::vector<std::u16string> names;
    LONG lowerBound = 0;
    // readKeyNames also reports the lower bound of the name array, which makeValueArray receives
    // when it builds the result array.
    if (FAILED(readKeyNames(p_bstrKeyNames, &names, &lowerBound))) return E_FAIL;
    std::vector<Variant> values;
    const HRESULT hr = source_->GetValues(view(p_bstrSection), names, &values);
    if (FAILED(makeValueArray(values, lowerBound, p_pvarValue))) return E_FAIL;
    // A failed array build becomes E_FAIL; otherwise the source's HRESULT is returned.
    return hr;
}

HRESULT CfgAccess::CfgSetValues(BSTR p_bstrSection, VARIANT p_bstrKeyNames, VARIANT p_varValue,
                                SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    *p_psRet = CFG_FAIL;
    std::vector<std::u16string> names;
    LONG lowerBound = 0;
    std::vector<Variant> values;
    // If either argument cannot be read, the call returns E_FAIL with CFG_FAIL. The counts of
    // names and values are not compared here; the INI source stops at the shorter list.
    if (FAILED(readKeyNames(p_bstrKeyNames, &names, &lowerBound)) ||
        FAILED(readValues(p_varValue, &values)))
        return E_FAIL;
    return source_->SetValues(view(p_bstrSection), names, values, p_psRet);
}

HRESULT CfgAccess::CfgLock(LONG p_lTimeout, SHORT* p_psRet) {
    if (!p_psRet) return E_POINTER;
    if (!source_) return noSource(p_psRet);
    // There is no CFG_FAIL preset here, so the source alone writes the result. The dispatch table
    // registers it without Retval.
    return source_->Lock(p_lTimeout, p_psRet);
}

HRESULT CfgAccess::CfgUnlock() {
    // With no source this returns S_FALSE and nothing else.
    if (!source_) return S_FALSE;
    return source_->Unlock();
}

HRESULT CfgAccess::CfgCleanup() {
    // Does nothing, with or without a source.
    return S_OK;
}

}  // namespace setstore
