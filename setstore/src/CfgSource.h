// The abstract configuration source every kind (registry key, INI file, XML file) implements,
// with the system-wide lock that CfgLock/CfgUnlock take. Not thread-safe: the access object's
// caller serialises calls on one source (the lock is for other objects and processes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CfgItemData.h"
#include "kova/com/hresult.h"
#include "kova/com/variant.h"
#include "kova/sync/sync.h"

namespace setstore {

using kova::com::HRESULT;
using kova::com::LONG;
using kova::com::SHORT;

// Value kinds of SetValue.
enum ValueKind : int { kValueInteger = 0, kValueString = 1, kValueBinary = 2 };

// Every operation with an out-result sets it to an eRetVal and returns S_OK (0) for success or
// S_FALSE (1) for failure, which the access object passes on; the registry source answers a
// binary SetValue with E_NOTIMPL.
class CfgSource {
  public:
    CfgSource() = default;
    CfgSource(const CfgSource&) = delete;
    CfgSource& operator=(const CfgSource&) = delete;
    virtual ~CfgSource();

    virtual HRESULT Open(std::u16string_view source, std::u16string_view extension, SHORT createNew,
                         SHORT* result) = 0;
    virtual HRESULT Close(SHORT* result) = 0;
    virtual HRESULT CreateSection(std::u16string_view parent, std::u16string_view name,
                                  SHORT* result) = 0;
    virtual HRESULT DeleteSection(std::u16string_view parent, std::u16string_view name,
                                  SHORT* result) = 0;
    // S_OK with the value when the key was found, S_FALSE with an empty value when not.
    virtual HRESULT GetValue(std::u16string_view section, std::u16string_view key,
                             std::u16string* value) = 0;
    virtual HRESULT SetValue(std::u16string_view section, std::u16string_view key,
                             std::u16string_view text, int kind, SHORT* result) = 0;
    virtual HRESULT CreateKey(std::u16string_view section, std::u16string_view key,
                              std::u16string_view text, SHORT* result) = 0;
    virtual HRESULT DeleteKey(std::u16string_view section, std::u16string_view key,
                              SHORT* result) = 0;
    // Appends one record per child section or key, in the source's order.
    virtual HRESULT EnumChilds(std::u16string_view section, CfgItemList* items) = 0;
    virtual HRESULT Commit(SHORT* result) = 0;
    // Appends one value per name (VT_EMPTY where there is none), in order.
    virtual HRESULT GetValues(std::u16string_view section, const std::vector<std::u16string>& names,
                              std::vector<kova::com::Variant>* values) = 0;
    // The i-th value belongs to the i-th name; names without a value are skipped.
    virtual HRESULT SetValues(std::u16string_view section, const std::vector<std::u16string>& names,
                              const std::vector<kova::com::Variant>& values, SHORT* result) = 0;

    // Waits at most timeoutMs (negative: without limit) for the source's lock. An abandoned lock
    // (its owner ended without unlocking) counts as acquired.
    HRESULT Lock(LONG timeoutMs, SHORT* result);
    // Releases the lock once; S_FALSE when there is none or the caller's thread does not own it.
    HRESULT Unlock();

  protected:
    // Creates (or opens) the system-wide lock of `source`, after letting go of an earlier one.
    void createLock(std::u16string_view source);
    // Releases the lock once (when this thread owns it) and closes its handle.
    void closeLock();

    // The file path for the file sources; empty while not open.
    std::u16string name_;

  private:
    kova::sync::Mutex lock_;
};

// The system-wide name of the lock of a source string: a stable hash of the string, since paths
// and key names hold characters a lock name must not.
std::string lockNameOf(std::u16string_view source);

}  // namespace setstore
