// The Setstore test fixture and the call short forms.
#include "SetstoreTest.h"

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "Process.h"
#include "kova/com/activation.h"
#include "kova/com/inproc_server.h"
#include "kova/com/safearray.h"

namespace setstore::test {

namespace {

Bstr b(const std::string& utf8) {
    return Bstr::fromUtf8(utf8);
}

std::string utf8(BSTR s) {
    return bstrToUtf8(s);
}

Outcome withCode(HRESULT hr, SHORT code) {
    return {hr, code, {}};
}

// Joins with "; ". The separator is added only once s is non-empty, so an empty leading part
// leaves no trace.
std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : "; ") + p;
    return s;
}

}  // namespace

std::filesystem::path binDir() {
    return kova::testsupport::buildBinDir();
}

// The library is expected in lib/setstore.so beside the bin directory.
std::filesystem::path libraryPath() {
    return binDir().parent_path() / "lib" / "setstore.so";
}

// Used by gtest in failure messages; "-" stands for kNoCode, otherwise the HRESULT and result code
// are printed by name.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "{" << hresultName(o.hr) << ", " << (o.code == kNoCode ? "-" : retValName(o.code))
        << ", \"" << o.text << "\"}";
    return out;
}

// The tags used in expected strings. Any other variant type prints as "?" followed by its VARTYPE
// number.
std::string describe(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY:
            return "<empty>";
        case VT_I4:
            return "i:" + std::to_string(v.lVal);
        case VT_BSTR:
            return "s:" + utf8(v.bstrVal);
        default:
            return "?" + std::to_string(v.vt);
    }
}

// A one-dimensional BSTR array indexed from lowerBound; with lowerBound 1 and three texts, the
// indices are 1 to 3. The array is handed to the returned Variant through setArray.
Variant stringArray(const std::vector<std::string>& texts, LONG lowerBound) {
    SAFEARRAY* array = safeArrayCreateVector(VT_BSTR, lowerBound, static_cast<ULONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        safeArrayPutElement(array, lowerBound + static_cast<LONG>(i), b(texts[i]).get());
    Variant v;
    v.setArray(VT_BSTR, array);
    return v;
}

Variant variantArray(const std::vector<Variant>& values, LONG lowerBound) {
    SAFEARRAY* array =
        safeArrayCreateVector(VT_VARIANT, lowerBound, static_cast<ULONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        safeArrayPutElement(array, lowerBound + static_cast<LONG>(i), &values[i]);
    Variant v;
    v.setArray(VT_VARIANT, array);
    return v;
}

// Every wrapper starts r at kNoCode, so an operation that never writes its result code is visible
// in the Outcome. open passes an empty string as its last string argument.
Outcome Ops::open(SHORT kind, const std::string& source, SHORT createNew) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgOpenData(kind, b(source).get(), createNew, b("").get(), &r);
    return withCode(hr, r);
}

Outcome Ops::create(SHORT kind, const std::string& source) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgCreateSource(b(source).get(), kind, &r);
    return withCode(hr, r);
}

Outcome Ops::close() {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgCloseData(&r);
    return withCode(hr, r);
}

Outcome Ops::mksec(const std::string& parent, const std::string& name) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgCreateSection(b(parent).get(), b(name).get(), &r);
    return withCode(hr, r);
}

Outcome Ops::rmsec(const std::string& parent, const std::string& name) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgDeleteSection(b(parent).get(), b(name).get(), &r);
    return withCode(hr, r);
}

Outcome Ops::set(const std::string& section, const std::string& key, const std::string& value) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgSetStringValue(b(section).get(), b(key).get(), b(value).get(), &r);
    return withCode(hr, r);
}

Outcome Ops::setInt(const std::string& section, const std::string& key, LONG value) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgSetIntValue(b(section).get(), b(key).get(), value, &r);
    return withCode(hr, r);
}

Outcome Ops::mkkey(const std::string& section, const std::string& key, const VARIANT& initial) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgCreateKey(b(section).get(), b(key).get(), initial, &r);
    return withCode(hr, r);
}

Outcome Ops::mkkey(const std::string& section, const std::string& key, const std::string& initial) {
    return mkkey(section, key, Variant::fromUtf8(initial));
}

Outcome Ops::rmkey(const std::string& section, const std::string& key) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgDeleteKey(b(section).get(), b(key).get(), &r);
    return withCode(hr, r);
}

Outcome Ops::commit() {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgCommit(&r);
    return withCode(hr, r);
}

// A null BSTR is shown as "<null>", so it stays distinct from an empty string.
Outcome Ops::get(const std::string& section, const std::string& key) {
    Bstr value;
    const HRESULT hr = a_->CfgGetStringValue(b(section).get(), b(key).get(), value.put());
    return {hr, kNoCode, value.get() ? value.utf8() : "<null>"};
}

Outcome Ops::getInt(const std::string& section, const std::string& key) {
    // The sentinel shows whether the call wrote its output at all; a stored value equal to it
    // would also read as "unchanged".
    constexpr LONG kSentinel = 0x5EED;
    LONG value = kSentinel;
    const HRESULT hr = a_->CfgGetIntValue(b(section).get(), b(key).get(), &value);
    return {hr, kNoCode, value == kSentinel ? "unchanged" : std::to_string(value)};
}

Outcome Ops::getBinary(const std::string& section, const std::string& key) {
    Variant value;
    const HRESULT hr = a_->CfgGetBinaryValue(b(section).get(), b(key).get(), &value);
    return {hr, kNoCode, describe(value)};
}

Outcome Ops::lock(LONG timeoutMs) {
    SHORT r = kNoCode;
    const HRESULT hr = a_->CfgLock(timeoutMs, &r);
    return withCode(hr, r);
}

Outcome Ops::unlock() {
    return {a_->CfgUnlock(), kNoCode, {}};
}

// Without a collection the text is "<null>". Items are fetched from 1 to Count. Type 0 is shown as
// a section, "[name]", with "=value" added when the item carries a value. Other items are shown as
// "name=" plus the tagged value.
Outcome Ops::children(const std::string& section) {
    ComPtr<ICfgCollection> collection;
    const HRESULT hr = a_->CfgEnumChilds(b(section).get(), collection.put());
    if (!collection) return {hr, kNoCode, "<null>"};
    LONG count = 0;
    collection->get_Count(&count);
    std::vector<std::string> parts;
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<ICfgItem> item;
        collection->get_Item(i, item.put());
        Bstr name;
        Variant value;
        SHORT type = -1;
        item->get_ItemName(name.put());
        item->get_ItemValue(&value);
        item->get_ItemType(&type);
        parts.push_back(type == 0 && value.vt == VT_EMPTY ? "[" + name.utf8() + "]"
                        : type == 0 ? "[" + name.utf8() + "]=" + describe(value)
                                    : name.utf8() + "=" + describe(value));
    }
    return {hr, kNoCode, joined(parts)};
}

// A result that is not an array of VARIANTs is printed as a single value. A lower bound other than
// the one requested is reported as an extra first part; each element is then tagged by describe.
Outcome Ops::getMany(const std::string& section, const std::vector<std::string>& keys,
                     LONG lowerBound) {
    Variant values;
    const HRESULT hr = a_->CfgGetValues(b(section).get(), stringArray(keys, lowerBound), &values);
    if (values.vt != (VT_ARRAY | VT_VARIANT)) return {hr, kNoCode, describe(values)};
    LONG lower = 0, upper = -1;
    safeArrayGetLBound(values.parray, 1, &lower);
    safeArrayGetUBound(values.parray, 1, &upper);
    std::vector<std::string> parts;
    if (lower != lowerBound) parts.push_back("lower bound " + std::to_string(lower));
    for (LONG i = lower; i <= upper; ++i) {
        Variant v;
        safeArrayGetElement(values.parray, i, &v);
        parts.push_back(describe(v));
    }
    return {hr, kNoCode, joined(parts)};
}

Outcome Ops::setMany(const std::string& section, const std::vector<std::string>& keys,
                     const std::vector<Variant>& values) {
    SHORT r = kNoCode;
    const HRESULT hr =
        a_->CfgSetValues(b(section).get(), stringArray(keys), variantArray(values), &r);
    return withCode(hr, r);
}

// An expected code of kNoCode means the call has no result code, so the one obtained is masked
// before comparing. EXPECT rather than ASSERT lets later steps run, and step.what labels any
// failure.
void runSteps(Ops& ops, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        Outcome got = step.call(ops);
        if (step.expected.code == kNoCode) got.code = kNoCode;
        EXPECT_EQ(got, step.expected) << step.what;
    }
}

namespace {

// The static handle makes dlopen happen once per process. The registration entry point is still
// called on every fixture construction, and an ASSERT failure returns only from this helper.
void registerLibrary() {
    // What kova-regsvr does (registration_test runs the tool itself), without a process per
    // test. The library stays loaded, as activation would keep it.
    static void* const library = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto registerServer = reinterpret_cast<kova::com::inproc::RegisterServerFn>(
        ::dlsym(library, kova::com::inproc::kRegisterServerSymbol));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
}

}  // namespace

// The base constructor runs before a derived fixture's member initializers, so members such as
// RegSourceTest's access = newAccess() find the classes already registered.
SetstoreTest::SetstoreTest() {
    registerLibrary();
}

// Activates by ProgID. On failure it records a non-fatal expectation and returns the still-empty
// pointer.
ComPtr<ICfgAccess> SetstoreTest::newAccess() {
    ComPtr<ICfgAccess> access;
    EXPECT_EQ(createInstance(kProgIdCfgAccess, &access, CLSCTX_INPROC_SERVER), S_OK);
    return access;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string SetstoreTest::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetstoreTest::writeFile(const std::string& path, const std::string& content) {
    // Creates or truncates the file, then writes the content as bytes.
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace setstore::test
