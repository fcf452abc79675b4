// The fixture of the Setstore tests: a fresh system root with setstore.so registered by
// kova-regsvr, CfgAccess objects activated through the component runtime, and short forms of
// the interface's calls whose outcomes (HRESULT, result code, text) tables compare.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kova/testsupport/TempRoot.h"
#include "setstore/setstore.h"

namespace setstore::test {

using namespace kova::com;

std::filesystem::path binDir();
std::filesystem::path libraryPath();  // <build>/lib/setstore.so

// What one call gave: its HRESULT, its result code (kNoCode when the method has none) and the
// value it read (UTF-8; empty for changing calls).
inline constexpr SHORT kNoCode = -1;
struct Outcome {
    HRESULT hr = E_FAIL;
    SHORT code = kNoCode;
    std::string text;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o);

// Short forms; section and key texts are UTF-8.
class Ops {
  public:
    explicit Ops(ICfgAccess* access) : a_(access) {}
    Outcome open(SHORT kind, const std::string& source, SHORT createNew = 0);
    Outcome create(SHORT kind, const std::string& source);
    Outcome close();
    Outcome mksec(const std::string& parent, const std::string& name);
    Outcome rmsec(const std::string& parent, const std::string& name);
    Outcome set(const std::string& section, const std::string& key, const std::string& value);
    Outcome setInt(const std::string& section, const std::string& key, LONG value);
    Outcome mkkey(const std::string& section, const std::string& key, const VARIANT& initial);
    Outcome mkkey(const std::string& section, const std::string& key, const std::string& initial);
    Outcome rmkey(const std::string& section, const std::string& key);
    Outcome commit();
    Outcome get(const std::string& section, const std::string& key);
    // The value in decimal; the text stays "unchanged" when the call left it so.
    Outcome getInt(const std::string& section, const std::string& key);
    Outcome getBinary(const std::string& section, const std::string& key);
    Outcome lock(LONG timeoutMs);
    Outcome unlock();
    // "name=value" (key) or "[name]" (section) per child, joined by "; ".
    Outcome children(const std::string& section);
    // One entry per value, joined by "; ": "<empty>", "i:7" (VT_I4) or "s:text" (VT_BSTR).
    Outcome getMany(const std::string& section, const std::vector<std::string>& keys,
                    LONG lowerBound = 0);
    Outcome setMany(const std::string& section, const std::vector<std::string>& keys,
                    const std::vector<Variant>& values);

  private:
    ICfgAccess* a_;
};

// One row of a table: a description, a call and what it must give.
struct Step {
    const char* what;
    std::function<Outcome(Ops&)> call;
    Outcome expected;
};
void runSteps(Ops& ops, const std::vector<Step>& steps);

// Describes a VARIANT for comparisons: "<empty>", "i:7", "s:text", "?vt".
std::string describe(const VARIANT& v);
// A VT_ARRAY | VT_BSTR value holding `texts` from `lowerBound` on.
Variant stringArray(const std::vector<std::string>& texts, LONG lowerBound = 0);
Variant variantArray(const std::vector<Variant>& values, LONG lowerBound = 0);

class SetstoreTest : public kova::testsupport::RootedTest {
  protected:
    // Registers the library in the fresh root; fixtures' members may activate objects at once.
    SetstoreTest();

    // A new CfgAccess, activated by ProgID.
    ComPtr<ICfgAccess> newAccess();
    // A path inside the test's root.
    std::string pathOf(const std::string& name) const { return (root() / name).string(); }
    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& content);
};

}  // namespace setstore::test
