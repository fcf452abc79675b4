// Registration through kova-regsvr: the keys of the three classes and the type library, their
// removal, and activation by CLSID and ProgID before and after.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kova/com/activation.h"
#include "kova/com/inproc_server.h"
#include "kova/registry.h"
#include "support/Process.h"
#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

namespace reg = kova::registry;

// Reads a named value below HKEY_CLASSES_ROOT; the default "" selects the key's default value. The
// "<missing>" and "<no value>" markers make a failed expectation show which of the two lookups
// failed.
std::string readDefault(const std::string& path, const std::string& value = "") {
    reg::Key key;
    if (reg::Key::open(reg::kClassesRoot, path, &key) != 0) return "<missing>";
    std::string s;
    if (key.getString(value, &s) != 0) return "<no value>";
    return s;
}

// True only when the key opens below HKEY_CLASSES_ROOT.
bool keyExists(const std::string& path) {
    reg::Key key;
    return reg::Key::open(reg::kClassesRoot, path, &key) == 0;
}

class RegistrationTest : public SetstoreTest {
  protected:
    // Runs the kova-regsvr tool from the build's bin directory with the given arguments, returning
    // its exit code and captured output.
    ProgramResult regsvr(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(binDir() / "kova-regsvr").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }
};

// The keys checked here come from the fixture constructor, which calls the library's registration
// entry point. For each class the test reads the CLSID key, the InprocServer32 path and threading
// model, both ProgIDs with links in both directions, Programmable, and TypeLib.
TEST_F(RegistrationTest, RegistersTheThreeClassesAndTheTypeLibrary) {
    // canonical resolves symlinks and relative parts, so the comparison holds only if the
    // registered server path is canonical as well.
    const std::string library = std::filesystem::canonical(libraryPath()).string();
    const std::string libid = toString(LIBID_SETSTORELib);
    struct Class {
        CLSID clsid;
        const char* name;
    };
    for (const Class& c :
         {Class{CLSID_CfgAccess, "CfgAccess"}, Class{CLSID_CfgCollection, "CfgCollection"},
          Class{CLSID_CfgItem, "CfgItem"}}) {
        const std::string key = "CLSID\\" + toString(c.clsid);
        const std::string progId = std::string("Setstore.") + c.name + ".1";
        const std::string independent = std::string("Setstore.") + c.name;
        EXPECT_EQ(readDefault(key), std::string(c.name) + " Class");
        EXPECT_EQ(readDefault(key + "\\InprocServer32"), library);
        EXPECT_EQ(readDefault(key + "\\InprocServer32", "ThreadingModel"), "Both");
        EXPECT_EQ(readDefault(key + "\\ProgID"), progId);
        EXPECT_EQ(readDefault(key + "\\VersionIndependentProgID"), independent);
        EXPECT_TRUE(keyExists(key + "\\Programmable")) << c.name;
        EXPECT_EQ(readDefault(key + "\\TypeLib"), libid);
        EXPECT_EQ(readDefault(progId + "\\CLSID"), toString(c.clsid));
        EXPECT_EQ(readDefault(independent + "\\CurVer"), progId);
    }
    EXPECT_EQ(readDefault("TypeLib\\" + libid + "\\1.0"), "Setstore 1.0 Type Library");
}

// Both the versioned and the version-independent ProgID activate. Asking CfgAccess for
// ICfgCollection fails with E_NOINTERFACE rather than returning a wrong object.
TEST_F(RegistrationTest, ActivationByClsidAndProgId) {
    for (const char* progId : {"Setstore.CfgAccess.1", "Setstore.CfgAccess"}) {
        ComPtr<ICfgAccess> byProgId;
        EXPECT_EQ(createInstance(progId, &byProgId, CLSCTX_INPROC_SERVER), S_OK) << progId;
    }
    ComPtr<ICfgAccess> byClsid;
    ASSERT_EQ(createInstance(CLSID_CfgAccess, &byClsid, CLSCTX_INPROC_SERVER), S_OK);
    // A dual interface: IDispatch answers too.
    EXPECT_TRUE(byClsid.as<IDispatch>());
    ComPtr<ICfgCollection> wrong;
    EXPECT_EQ(createInstance(CLSID_CfgAccess, &wrong, CLSCTX_INPROC_SERVER), E_NOINTERFACE);
}

// RTLD_NOLOAD returns a handle only if the library is already loaded (the fixture loaded it). The
// handle's reference is released by dlclose at the end. The unload query must answer S_FALSE while
// any object from the library lives, including a collection held after its access was released.
TEST_F(RegistrationTest, TheLibraryMayUnloadOnlyWhenNothingOfItLives) {
    void* library = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto canUnload = reinterpret_cast<kova::com::inproc::CanUnloadNowFn>(
        ::dlsym(library, kova::com::inproc::kCanUnloadNowSymbol));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
    {
        ComPtr<ICfgAccess> access = newAccess();
        EXPECT_EQ(canUnload(), S_FALSE);
        SHORT r = kNoCode;
        // An XML source gives CfgEnumChilds with a null section something to return a collection
        // for.
        ASSERT_EQ(access->CfgCreateSource(Bstr::fromUtf8(pathOf("u.xml")).get(), CFG_XMLFILE, &r),
                  S_OK);
        ComPtr<ICfgCollection> children;
        ASSERT_EQ(access->CfgEnumChilds(nullptr, children.put()), S_OK);
        access = nullptr;
        EXPECT_EQ(canUnload(), S_FALSE);  // the collection still lives
    }
    EXPECT_EQ(canUnload(), S_OK);
    ::dlclose(library);
}

// After /u, the CLSID, ProgID and type-library keys are all gone. Activation by ProgID then fails
// with CO_E_CLASSSTRING and by CLSID with REGDB_E_CLASSNOTREG. Re-registering with /s, where only
// the exit code is checked, makes ProgID activation work again.
TEST_F(RegistrationTest, UnregistrationRemovesEverything) {
    const ProgramResult r = regsvr({"/u", libraryPath().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DllUnregisterServer"), std::string::npos) << r.out;
    for (const CLSID& clsid : {CLSID_CfgAccess, CLSID_CfgCollection, CLSID_CfgItem})
        EXPECT_FALSE(keyExists("CLSID\\" + toString(clsid)));
    for (const char* progId :
         {"Setstore.CfgAccess.1", "Setstore.CfgAccess", "Setstore.CfgCollection.1",
          "Setstore.CfgCollection", "Setstore.CfgItem.1", "Setstore.CfgItem"})
        EXPECT_FALSE(keyExists(progId)) << progId;
    EXPECT_FALSE(keyExists("TypeLib\\" + toString(LIBID_SETSTORELib)));

    ComPtr<ICfgAccess> access;
    EXPECT_EQ(createInstance(kProgIdCfgAccess, &access, CLSCTX_INPROC_SERVER), CO_E_CLASSSTRING);
    EXPECT_EQ(createInstance(CLSID_CfgAccess, &access, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
    // Registering again brings it back.
    ASSERT_EQ(regsvr({"/s", libraryPath().string()}).exitCode, 0);
    EXPECT_EQ(createInstance(kProgIdCfgAccess, &access, CLSCTX_INPROC_SERVER), S_OK);
}

}  // namespace
}  // namespace setstore::test
