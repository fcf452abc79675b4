// IAnnalist: argument conversion and the results the interface promises.
#include "Annalist.h"

#include <new>

#include "Messages.h"
#include "kova/com/safearray.h"
#include "kova/text.h"

namespace annalist {

using kova::com::E_FAIL;
using kova::com::S_OK;

namespace {

// Converts the string to the ANSI code page and can throw std::bad_alloc, which each caller
// catches and turns into E_FAIL.
std::string ansi(BSTR s) {
    return kova::text::utf16ToAnsi(kova::com::bstrView(s));
}

// The array a VARIANT carries (also through one level of reference), or null.
kova::com::SAFEARRAY* arrayOf(const VARIANT& v) {
    const VARIANT* value = &v;
    // A VARIANT that refers to another VARIANT is followed one level only; a null reference counts
    // as no array.
    if (value->vt == (kova::com::VT_BYREF | kova::com::VT_VARIANT)) {
        if (!value->pvarVal) return nullptr;
        value = value->pvarVal;
    }
    if (!(value->vt & kova::com::VT_ARRAY)) return nullptr;
    // A by-reference array holds a pointer to the array pointer, so both pointers must be
    // non-null.
    if (value->vt & kova::com::VT_BYREF) return value->pparray ? *value->pparray : nullptr;
    return value->parray;
}

}  // namespace

// key_ is initialized from manager_, which works only because manager_ is declared before key_ in
// the class.
Annalist::Annalist(std::shared_ptr<LogManager> manager)
    : manager_(std::move(manager)), key_(manager_->newClientKey()) {}

Annalist::~Annalist() {
    // closed_ starts false, so an object released without hrCloseLog asks the manager to close its
    // key even if hrInitLog never ran; the result is ignored.
    if (!closed_.load()) manager_->closeLog(key_);
}

HRESULT Annalist::hrInitLog(BSTR p_bstrSectionName, BSTR p_bstrDevice) {
    try {
        if (!manager_->initLog(key_, ansi(p_bstrSectionName), ansi(p_bstrDevice))) return E_FAIL;
    } catch (const std::bad_alloc&) {
        manager_->diagnostics().write(msg::kOutOfMemory);
        return E_FAIL;
    }
    // Reset here so that an object initialized again after a close is closed again when released.
    closed_ = false;
    return S_OK;
}

HRESULT Annalist::logText(BSTR data, INT priority, INT catalog, bool raw) {
    // A null string fails before any conversion; an empty but non-null one reaches the manager.
    if (!data) return E_FAIL;
    try {
        return manager_->logText(key_, ansi(data), priority, catalog, raw) ? S_OK : E_FAIL;
    } catch (const std::bad_alloc&) {
        manager_->diagnostics().write(msg::kOutOfMemory);
        return E_FAIL;
    }
}

HRESULT Annalist::logVariant(const VARIANT& data, INT priority, INT catalog, bool raw) {
    kova::com::SAFEARRAY* array = arrayOf(data);
    // Only a one-dimensional array with at least one element is logged; p_iLen plays no part,
    // since the length is the element count.
    if (!array || kova::com::safeArrayGetDim(array) != 1) return E_FAIL;
    const kova::com::ULONG count = kova::com::safeArrayCount(array);
    if (count == 0) return E_FAIL;
    // The array's memory taken as bytes, one per element.
    void* memory = nullptr;
    if (kova::com::FAILED(kova::com::safeArrayAccessData(array, &memory))) return E_FAIL;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(memory), count);
    const bool ok = manager_->logBinary(key_, bytes, priority, catalog, raw);
    // The bytes stay valid only until this call, so logBinary has to be done with the span before
    // it returns.
    kova::com::safeArrayUnaccessData(array);
    return ok ? S_OK : E_FAIL;
}

HRESULT Annalist::hrLog(BSTR p_bstrData, INT p_iPriority, INT p_iInfoCatalog) {
    return logText(p_bstrData, p_iPriority, p_iInfoCatalog, false);
}

HRESULT Annalist::hrLogRaw(BSTR p_bstrData, INT p_iPriority, INT p_iInfoCatalog) {
    return logText(p_bstrData, p_iPriority, p_iInfoCatalog, true);
}

HRESULT Annalist::hrLogVariant(VARIANT p_varData, INT p_iPriority, INT p_iInfoCatalog, INT) {
    return logVariant(p_varData, p_iPriority, p_iInfoCatalog, false);
}

HRESULT Annalist::hrLogVariantRaw(VARIANT p_varData, INT p_iPriority, INT p_iInfoCatalog, INT) {
    return logVariant(p_varData, p_iPriority, p_iInfoCatalog, true);
}

HRESULT Annalist::hrCloseLog() {
    if (!manager_->closeLog(key_)) return E_FAIL;
    // Set only when the manager accepts the close, so the destructor tries again after a failed
    // hrCloseLog.
    closed_ = true;
    return S_OK;
}

HRESULT Annalist::hrSetConfig(BSTR, BSTR) {
    return S_OK;
}

HRESULT Annalist::hrGetConfig(BSTR, BSTR* p_bstrValue) {
    // Always reports success with a null value, so a caller can release it without checking.
    if (p_bstrValue) *p_bstrValue = nullptr;
    return S_OK;
}

HRESULT Annalist::hrWriteAllLog() {
    // Returns S_OK whatever the writers do.
    manager_->writeAll();
    return S_OK;
}

}  // namespace annalist
