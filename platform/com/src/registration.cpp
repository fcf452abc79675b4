// Registration keys of component classes in HKEY_CLASSES_ROOT and the look-ups of activation.
#include "kova/com/registration.h"

#include <filesystem>

#include "kova/registry.h"

namespace kova::com {
namespace {

using registry::Key;

std::string clsidKeyPath(const CLSID& clsid) {
    return "CLSID\\" + toString(clsid);
}

// The registry error code is dropped; every write failure is reported as REGDB_E_WRITEREGDB.
HRESULT writeFailure(ErrorCode) {
    return REGDB_E_WRITEREGDB;
}

// Creates HKCR\path and sets its default value (when given) and named string values.
HRESULT writeKey(std::string_view path, std::optional<std::string_view> defaultValue,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values = {}) {
    Key key;
    ErrorCode ec = Key::create(registry::kClassesRoot, path, &key);
    if (ec != 0) return writeFailure(ec);
    // The empty value name sets the key's default value. The writes stop at the first failure, and
    // values already written stay in place.
    if (defaultValue && (ec = key.setString("", *defaultValue)) != 0) return writeFailure(ec);
    for (const auto& [name, value] : values)
        if ((ec = key.setString(name, value)) != 0) return writeFailure(ec);
    return S_OK;
}

HRESULT removeTree(std::string_view path) {
    const ErrorCode ec = registry::deleteTree(Key::root(registry::kClassesRoot), path);
    // A key that is already missing counts as removed, so unregistering twice, or clearing before
    // the first registration, succeeds.
    return ec == 0 || ec == err::kFileNotFound ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT readDefault(std::string_view path, std::string* out) {
    Key key;
    ErrorCode ec = Key::open(registry::kClassesRoot, path, &key, registry::KEY_READ);
    // A missing key, or a default value that is missing or not a string, means "not registered";
    // any other error is a read failure.
    if (ec == err::kFileNotFound) return REGDB_E_CLASSNOTREG;
    if (ec != 0) return REGDB_E_READREGDB;
    ec = key.getString("", out);
    if (ec == err::kFileNotFound || ec == registry::kUnsupportedType) return REGDB_E_CLASSNOTREG;
    return ec == 0 ? S_OK : REGDB_E_READREGDB;
}

// Removes a ProgID key only while it still names this class, so that unregistering an old
// class never breaks a newer one that took the name over.
HRESULT removeProgIdIfOurs(std::string_view progId, const CLSID& clsid) {
    if (progId.empty()) return S_OK;
    CLSID named;
    // A failed lookup, including a read error, leaves the key alone and still reports success.
    if (clsidFromProgId(progId, &named) != S_OK || named != clsid) return S_OK;
    return removeTree(progId);
}

}  // namespace

HRESULT registerClass(const ClassRegistration& reg) {
    const std::string clsidText = toString(reg.clsid);
    const std::string base = clsidKeyPath(reg.clsid);
    // The class key is rewritten from scratch, so no value of an older registration survives.
    if (HRESULT hr = removeTree(base); FAILED(hr)) return hr;
    if (HRESULT hr = writeKey(base, reg.description); FAILED(hr)) return hr;
    if (reg.appId) {
        if (HRESULT hr = writeKey(base, std::nullopt, {{"AppID", toString(*reg.appId)}});
            FAILED(hr))
            return hr;
    }
    // Every kind other than InProc is written as LocalServer32.
    if (reg.kind == ServerKind::InProc) {
        // Without a threading model, no ThreadingModel value is written at all.
        HRESULT hr = reg.threadingModel.empty()
                         ? writeKey(base + "\\InprocServer32", reg.serverPath)
                         : writeKey(base + "\\InprocServer32", reg.serverPath,
                                    {{"ThreadingModel", reg.threadingModel}});
        if (FAILED(hr)) return hr;
    } else {
        if (HRESULT hr = writeKey(base + "\\LocalServer32", reg.serverPath); FAILED(hr)) return hr;
    }
    // Each ProgID gets a root key (default = description) with a CLSID subkey pointing back here,
    // and the class key gets a ProgID subkey naming it; an existing ProgID key of another class is
    // overwritten.
    if (!reg.progId.empty()) {
        if (HRESULT hr = writeKey(base + "\\ProgID", reg.progId); FAILED(hr)) return hr;
        if (HRESULT hr = writeKey(reg.progId, reg.description); FAILED(hr)) return hr;
        if (HRESULT hr = writeKey(reg.progId + "\\CLSID", clsidText); FAILED(hr)) return hr;
    }
    if (!reg.versionIndependentProgId.empty()) {
        const std::string& vi = reg.versionIndependentProgId;
        if (HRESULT hr = writeKey(base + "\\VersionIndependentProgID", vi); FAILED(hr)) return hr;
        if (HRESULT hr = writeKey(vi, reg.description); FAILED(hr)) return hr;
        if (HRESULT hr = writeKey(vi + "\\CLSID", clsidText); FAILED(hr)) return hr;
        // CurVer links the version-independent name to the versioned ProgID, and it is written
        // only when both names are given.
        if (!reg.progId.empty())
            if (HRESULT hr = writeKey(vi + "\\CurVer", reg.progId); FAILED(hr)) return hr;
    }
    // Programmable is a marker key with no value.
    if (reg.programmable)
        if (HRESULT hr = writeKey(base + "\\Programmable", std::nullopt); FAILED(hr)) return hr;
    if (reg.typeLib)
        if (HRESULT hr = writeKey(base + "\\TypeLib", toString(*reg.typeLib)); FAILED(hr))
            return hr;
    return S_OK;
}

HRESULT unregisterClass(const ClassRegistration& reg) {
    // The ProgIDs are removed only while they still point at this CLSID; the class key itself is
    // always removed.
    if (HRESULT hr = removeProgIdIfOurs(reg.progId, reg.clsid); FAILED(hr)) return hr;
    if (HRESULT hr = removeProgIdIfOurs(reg.versionIndependentProgId, reg.clsid); FAILED(hr))
        return hr;
    return removeTree(clsidKeyPath(reg.clsid));
}

HRESULT registerAppId(const GUID& appId, std::string_view name, std::string_view exeName) {
    const std::string text = toString(appId);
    // The AppID key takes the name as its default value; the executable's key points back to it
    // through a named AppID value.
    if (HRESULT hr = writeKey("AppID\\" + text, name); FAILED(hr)) return hr;
    if (!exeName.empty())
        return writeKey("AppID\\" + std::string(exeName), std::nullopt, {{"AppID", text}});
    return S_OK;
}

HRESULT unregisterAppId(const GUID& appId, std::string_view exeName) {
    if (!exeName.empty())
        if (HRESULT hr = removeTree("AppID\\" + std::string(exeName)); FAILED(hr)) return hr;
    return removeTree("AppID\\" + toString(appId));
}

HRESULT registerTypeLib(const TypeLibRegistration& reg) {
    // Keys go under TypeLib\<libid>\<version>: the file path under 0\linux, FLAGS "0", and HELPDIR
    // set to the file's directory, so "/opt/x/lib.tlb" gives "/opt/x".
    const std::string base = "TypeLib\\" + toString(reg.libid) + "\\" + reg.version;
    if (HRESULT hr = writeKey(base, reg.helpString); FAILED(hr)) return hr;
    if (HRESULT hr = writeKey(base + "\\0\\linux", reg.path); FAILED(hr)) return hr;
    if (HRESULT hr = writeKey(base + "\\FLAGS", std::string_view("0")); FAILED(hr)) return hr;
    return writeKey(base + "\\HELPDIR", std::filesystem::path(reg.path).parent_path().string());
}

HRESULT unregisterTypeLib(const GUID& libid, std::string_view version) {
    const std::string lib = "TypeLib\\" + toString(libid);
    if (HRESULT hr = removeTree(lib + "\\" + std::string(version)); FAILED(hr)) return hr;
    // The library key goes when its last version has gone.
    Key key;
    // If the library key cannot be opened, nothing is left to tidy up and the call succeeds. An
    // enumeration that reports no subkey at index 0 means no version is left, and the handle is
    // closed before the tree is removed.
    if (Key::open(registry::kClassesRoot, lib, &key) == 0) {
        std::string sub;
        if (key.enumKey(0, &sub) == err::kNoMoreItems) {
            key.close();
            return removeTree(lib);
        }
    }
    return S_OK;
}

HRESULT clsidFromProgId(std::string_view progId, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = GUID_NULL;
    if (progId.empty()) return CO_E_CLASSSTRING;
    std::string text;
    const HRESULT hr = readDefault(std::string(progId) + "\\CLSID", &text);
    // A read error passes through as is; an unregistered ProgID, or CLSID text that does not
    // parse, becomes CO_E_CLASSSTRING.
    if (hr == REGDB_E_READREGDB) return hr;
    if (FAILED(hr)) return CO_E_CLASSSTRING;
    auto parsed = parseGuid(text);
    if (!parsed) return CO_E_CLASSSTRING;
    *clsid = *parsed;
    return S_OK;
}

HRESULT clsidFromString(std::string_view text, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    // A leading '{' commits to GUID parsing with no ProgID fallback; any other text, including
    // empty text, is treated as a ProgID, and empty text gives CO_E_CLASSSTRING.
    if (!text.empty() && text.front() == '{') {
        auto parsed = parseGuid(text);
        if (!parsed) return CO_E_CLASSSTRING;
        *clsid = *parsed;
        return S_OK;
    }
    return clsidFromProgId(text, clsid);
}

// This returns REGDB_E_CLASSNOTREG when the class or its InprocServer32 default value is absent.
HRESULT inprocServerPath(const CLSID& clsid, std::string* path) {
    return readDefault(clsidKeyPath(clsid) + "\\InprocServer32", path);
}

HRESULT localServerCommand(const CLSID& clsid, std::string* command) {
    return readDefault(clsidKeyPath(clsid) + "\\LocalServer32", command);
}

}  // namespace kova::com
