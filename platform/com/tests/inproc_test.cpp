// Registration and in-process activation against the test server library: kova-regsvr
// registers and unregisters it, objects are created by CLSID and ProgID, and a library is
// unloaded only when it says it can be.
#include <gtest/gtest.h>

#include <fstream>

#include "kova/com/activation.h"
#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"
#include "support/process.h"
#include "support/test_interfaces.h"

namespace kova::com::test {
namespace {

using registry::Key;

// Reads a string value of a key under registry::kClassesRoot; the default empty value name reads
// the key's default value. It returns "<missing>" or "<no value>" instead of failing, so EXPECT_EQ
// output shows which part was absent.
std::string readDefault(const std::string& path, const std::string& value = "") {
    Key key;
    if (Key::open(registry::kClassesRoot, path, &key) != 0) return "<missing>";
    std::string s;
    if (key.getString(value, &s) != 0) return "<no value>";
    return s;
}

// True when the key opens under kClassesRoot; the opened key is dropped at once.
bool keyExists(const std::string& path) {
    Key key;
    return Key::open(registry::kClassesRoot, path, &key) == 0;
}

// Scans /proc/self/maps for the library's file name to tell whether the shared object is mapped
// into this process. Only the file name is matched, so any mapping whose path contains it counts.
bool libraryMapped(const std::filesystem::path& lib) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(lib.filename().string()) != std::string::npos) return true;
    return false;
}

// Fixture naming the test server library, the kova-regsvr tool and the CLSID key of the in-process
// test class, each found through the rooted test's directories.
class InprocTest : public testsupport::RootedTest {
  protected:
    const std::filesystem::path library = libDir() / "com_test_inproc.so";
    const std::string regsvr = (binDir() / "kova-regsvr").string();
    const std::string clsidKey = "CLSID\\" + toString(CLSID_TestInprocService);

    // Registers silently with /s. An ASSERT failure inside this void helper returns only from the
    // helper, so the calling test goes on after a failed registration.
    void registerLibrary() {
        std::string out;
        ASSERT_EQ(runProgram({regsvr, "/s", library.string()}, &out), 0) << out;
    }
};

// Registers without /s, so the tool's output must mention DllRegisterServer. The checks cover each
// key the library writes: the server path as the canonical library path, the threading model, both
// ProgIDs, the type library, and the links from ProgID back to CLSID and from the
// version-independent ProgID to CurVer.
TEST_F(InprocTest, RegistrationWritesTheClassKeys) {
    std::string out;
    ASSERT_EQ(runProgram({regsvr, library.string()}, &out), 0) << out;
    EXPECT_NE(out.find("DllRegisterServer"), std::string::npos) << out;
    EXPECT_EQ(readDefault(clsidKey), "TestService Class");
    EXPECT_EQ(readDefault(clsidKey + "\\InprocServer32"),
              std::filesystem::canonical(library).string());
    EXPECT_EQ(readDefault(clsidKey + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(readDefault(clsidKey + "\\ProgID"), "KovaTest.Service.1");
    EXPECT_EQ(readDefault(clsidKey + "\\VersionIndependentProgID"), "KovaTest.Service");
    EXPECT_TRUE(keyExists(clsidKey + "\\Programmable"));
    EXPECT_EQ(readDefault(clsidKey + "\\TypeLib"), toString(LIBID_TestLib));
    EXPECT_EQ(readDefault("KovaTest.Service.1\\CLSID"), toString(CLSID_TestInprocService));
    EXPECT_EQ(readDefault("KovaTest.Service\\CurVer"), "KovaTest.Service.1");
    EXPECT_EQ(readDefault("TypeLib\\" + toString(LIBID_TestLib) + "\\1.0"),
              "KovaTest 1.0 Type Library");

    // Unregisters with upper-case, dash-style options, where other tests use /u and /s. This shows
    // both spellings are accepted.
    ASSERT_EQ(runProgram({regsvr, "-U", "-S", library.string()}, &out), 0) << out;
    EXPECT_TRUE(out.empty()) << out;  // silent
    EXPECT_FALSE(keyExists(clsidKey));
    EXPECT_FALSE(keyExists("KovaTest.Service.1"));
    EXPECT_FALSE(keyExists("KovaTest.Service"));
    EXPECT_FALSE(keyExists("TypeLib\\" + toString(LIBID_TestLib)));
}

TEST_F(InprocTest, RegistrationToolReportsFailures) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error;  // the start of what it says, when it names a file
    } cases[] = {
        {{}, 1, ""},
        {{"/x", library.string()}, 1, ""},
        {{(root() / "missing.so").string()},
         3,
         "ERROR: cannot load " + (root() / "missing.so").string() + ": No such file or directory"},
        {{root().string()}, 3, "ERROR: cannot load " + root().string() + ": Is a directory"},
        {{(libDir() / "com_test_noentry.so").string()}, 4, "ERROR: "},
    };
    // Exit codes seen here are 1 for no arguments or an unknown option, 3 when the path cannot be
    // loaded, and 4 for com_test_noentry.so. Each case gets the tool path put in front of its
    // arguments.
    for (auto& c : cases) {
        c.args.insert(c.args.begin(), regsvr);
        std::string out;
        EXPECT_EQ(runProgram(c.args, &out), c.exitCode) << out;
        if (!c.error.empty()) {
            // rfind at position 0 is a starts-with test. The expected error must begin the output,
            // and cases with an empty error skip this check.
            EXPECT_EQ(out.rfind(c.error, 0), 0u) << out;
        }
    }
}

// The loop resolves both ProgIDs and a braced CLSID string through the same name-taking
// createInstance overload. Each object must add 2 and 40 to give 42.
TEST_F(InprocTest, CreatesByClsidAndProgId) {
    registerLibrary();
    for (const char* name :
         {"KovaTest.Service.1", "KovaTest.Service", "{5B7C0A41-6E2D-4F83-9A1B-2C3D4E5F6081}"}) {
        ComPtr<ITestService> service;
        ASSERT_EQ(createInstance(name, &service), S_OK) << name;
        int sum = 0;
        EXPECT_EQ(service->Add(2, 40, &sum), S_OK);
        EXPECT_EQ(sum, 42);
    }
    ComPtr<ITestService> byClsid;
    // An explicit CLSCTX_INPROC_SERVER works for this in-process class. Asking only for a local
    // server fails with REGDB_E_CLASSNOTREG.
    EXPECT_EQ(createInstance(CLSID_TestInprocService, &byClsid, CLSCTX_INPROC_SERVER), S_OK);
    // The object lives in this process.
    int pid = 0;
    // Info reports the server's pid; the nullptr skips the live-object count.
    byClsid->Info(&pid, nullptr);
    EXPECT_EQ(pid, ::getpid());
    ComPtr<ITestService> wrongContext;
    EXPECT_EQ(createInstance(CLSID_TestInprocService, &wrongContext, CLSCTX_LOCAL_SERVER),
              REGDB_E_CLASSNOTREG);
}

// Nothing is registered yet in this test, so the ProgID lookup fails with CO_E_CLASSSTRING and the
// CLSID lookup fails with REGDB_E_CLASSNOTREG.
TEST_F(InprocTest, UnknownClassesAndProgIds) {
    ComPtr<ITestService> s;
    EXPECT_EQ(createInstance("No.Such.1", &s), CO_E_CLASSSTRING);
    EXPECT_EQ(createInstance(CLSID_TestInprocService, &s), REGDB_E_CLASSNOTREG);
    // A class whose library has gone.
    ClassRegistration r;
    r.clsid = CLSID_TestInprocService;
    r.serverPath = (root() / "gone.so").string();
    // The CLSID is registered with a server path that does not exist. Activation finds the class
    // but cannot load it, giving CO_E_DLLNOTFOUND.
    ASSERT_EQ(registerClass(r), S_OK);
    EXPECT_EQ(createInstance(CLSID_TestInprocService, &s), CO_E_DLLNOTFOUND);
    // A non-null outer unknown asks for aggregation. It points at the local ClassRegistration, not
    // a real object, and the expected CLASS_E_NOAGGREGATION is a refusal based only on outer being
    // given.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&r);
    void* p = nullptr;
    EXPECT_EQ(createInstance(CLSID_TestInprocService, outer, CLSCTX_ALL, IUnknown::iid, &p),
              CLASS_E_NOAGGREGATION);
}

// freeUnusedLibraries must keep the library mapped while an object from it is alive, and the
// object stays callable. Once the last reference goes, the library must be unmapped, and it is
// loaded again by the next activation.
TEST_F(InprocTest, LibraryUnloadsOnlyWhenItCan) {
    registerLibrary();
    ComPtr<ITestService> service;
    ASSERT_EQ(createInstance(CLSID_TestInprocService, &service), S_OK);
    freeUnusedLibraries();
    EXPECT_TRUE(libraryMapped(library));
    int dummy = 0;
    EXPECT_EQ(service->Add(1, 1, &dummy), S_OK);  // still callable
    // Dropping the only reference is what lets the library report that it can unload.
    service.reset();
    freeUnusedLibraries();
    EXPECT_FALSE(libraryMapped(library));
    // And it loads again on demand.
    ASSERT_EQ(createInstance(CLSID_TestInprocService, &service), S_OK);
    EXPECT_TRUE(libraryMapped(library));
}

// Another class takes over the KovaTest.Service.1 ProgID. Unregistering the library must then
// leave that ProgID pointing at the new CLSID. It still removes the version-independent ProgID.
TEST_F(InprocTest, UnregisteringLeavesAProgIdTakenOverByAnotherClass) {
    registerLibrary();
    ClassRegistration other;
    other.clsid = CLSID_TestLocalService;
    other.progId = "KovaTest.Service.1";
    // A local registration writes LocalServer32 with serverPath and an AppID value on the CLSID
    // key; both are checked below.
    other.kind = ServerKind::Local;
    other.serverPath = "/nonexistent/server";
    other.appId = APPID_TestLocal;
    ASSERT_EQ(registerClass(other), S_OK);
    std::string out;
    ASSERT_EQ(runProgram({regsvr, "/u", "/s", library.string()}, &out), 0) << out;
    EXPECT_EQ(readDefault("KovaTest.Service.1\\CLSID"), toString(CLSID_TestLocalService));
    EXPECT_FALSE(keyExists("KovaTest.Service"));
    EXPECT_EQ(readDefault("CLSID\\" + toString(CLSID_TestLocalService) + "\\LocalServer32"),
              "/nonexistent/server");
    EXPECT_EQ(readDefault("CLSID\\" + toString(CLSID_TestLocalService), "AppID"),
              toString(APPID_TestLocal));

    // registerAppId writes the AppID key with its name, plus a key under the executable name that
    // points back to the AppID. unregisterAppId must remove the AppID key.
    ASSERT_EQ(registerAppId(APPID_TestLocal, "KovaTestLocal", "com_test_local_server"), S_OK);
    EXPECT_EQ(readDefault("AppID\\" + toString(APPID_TestLocal)), "KovaTestLocal");
    EXPECT_EQ(readDefault("AppID\\com_test_local_server", "AppID"), toString(APPID_TestLocal));
    ASSERT_EQ(unregisterAppId(APPID_TestLocal, "com_test_local_server"), S_OK);
    EXPECT_FALSE(keyExists("AppID\\" + toString(APPID_TestLocal)));
}

}  // namespace
}  // namespace kova::com::test
