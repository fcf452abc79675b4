// The server side in one process: class objects registered suspended stay hidden until
// resumed, suspend hides them and removes the endpoint, revoke withdraws them; endpoint
// permissions follow the class's AppID settings.
#include "kova/com/server.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kova/com/activation.h"
#include "kova/fs.h"
#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"
#include "support/test_service.h"

namespace kova::com::test {
namespace {

class ServerTest : public testsupport::RootedTest {
  protected:
    // The runtime is shut down after each test so that registrations and sockets made by one test
    // are not seen by the next.
    void TearDown() override { shutdownRuntime(); }

    // This is where the local-server socket for the test class appears:
    // <systemRoot>/run/com/<CLSID>.sock.
    std::filesystem::path endpoint() const {
        return fs::systemRoot() / "run" / "com" / (toString(CLSID_TestLocalService) + ".sock");
    }
    // Only the in-process context is asked for, so success can come only from a class object
    // registered in this process, and no server is started.
    static HRESULT createHere(ComPtr<ITestService>* out) {
        return createInstance(CLSID_TestLocalService, out, CLSCTX_INPROC_SERVER);
    }
};

TEST_F(ServerTest, SuspendedResumedSuspendedRevoked) {
    auto factory = ClassFactory<TestService>::create();
    DWORD cookie = 0;
    // REGCLS_SUSPENDED registers the class object but keeps it hidden and creates no socket until
    // resumeClassObjects is called.
    ASSERT_EQ(registerClassObject(CLSID_TestLocalService, factory.get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
              S_OK);
    DWORD second = 0;
    // A second registration of the same CLSID is refused even while the first is suspended, and
    // the second cookie is never used.
    EXPECT_EQ(registerClassObject(CLSID_TestLocalService, factory.get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &second),
              CO_E_OBJISREG);
    ComPtr<ITestService> s;
    EXPECT_EQ(createHere(&s), REGDB_E_CLASSNOTREG);  // suspended: invisible
    EXPECT_FALSE(std::filesystem::exists(endpoint()));

    ASSERT_EQ(resumeClassObjects(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(endpoint()));
    ASSERT_EQ(createHere(&s), S_OK);  // a local-server registration serves this process too
    int sum = 0;
    EXPECT_EQ(s->Add(1, 2, &sum), S_OK);

    // Suspending removes the socket and hides the class again, but objects already created keep
    // working.
    ASSERT_EQ(suspendClassObjects(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(endpoint()));
    ComPtr<ITestService> again;
    EXPECT_EQ(createHere(&again), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(s->Add(2, 2, &sum), S_OK);  // existing objects live on

    EXPECT_EQ(revokeClassObject(cookie), S_OK);
    // A cookie can be revoked only once; the second revoke reports that nothing is registered
    // under it.
    EXPECT_EQ(revokeClassObject(cookie), CO_E_OBJNOTREG);
}

TEST_F(ServerTest, ModuleLockCountsObjectsAndServerLocks) {
    // Counts are checked relative to this starting value, so locks the module already holds do not
    // affect the test.
    const LONG base = module().lockCount();
    auto factory = ClassFactory<TestService>::create();
    EXPECT_EQ(module().lockCount(), base);  // class objects do not keep a server alive
    {
        ComPtr<ITestService> s;
        // Each live object adds one lock and LockServer(1) adds another. Leaving the scope
        // releases s, which takes the count down by one.
        ASSERT_EQ(factory->CreateInstance(nullptr, ITestService::iid, s.putVoid()), S_OK);
        EXPECT_EQ(module().lockCount(), base + 1);
        factory->LockServer(1);
        EXPECT_EQ(module().lockCount(), base + 2);
    }
    EXPECT_EQ(module().lockCount(), base + 1);
    // LockServer(0) undoes the earlier LockServer(1), which brings the count back to its starting
    // value.
    factory->LockServer(0);
    EXPECT_EQ(module().lockCount(), base);
}

TEST_F(ServerTest, EndpointIsOwnerOnlyUnlessTheAppIdNamesAGroup) {
    auto factory = ClassFactory<TestService>::create();
    DWORD cookie = 0;
    ASSERT_EQ(registerClassObject(CLSID_TestLocalService, factory.get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(endpoint().c_str(), &st), 0);
    // With no AppID group configured, only the owner may use the socket: mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(revokeClassObject(cookie), S_OK);

    // The group of this test's own user is one it may hand the socket to.
    const group* g = ::getgrgid(::getegid());
    ASSERT_NE(g, nullptr);
    ClassRegistration r;
    r.clsid = CLSID_TestLocalService;
    r.kind = ServerKind::Local;
    r.serverPath = "/unused";
    r.appId = APPID_TestLocal;
    // The class is linked to the AppID first; the EndpointGroup value is then written under
    // AppID\{APPID} and is read at the next registration.
    ASSERT_EQ(registerClass(r), S_OK);
    ASSERT_EQ(registerAppId(APPID_TestLocal, "KovaTestLocal"), S_OK);
    registry::Key appKey;
    ASSERT_EQ(
        registry::Key::open(registry::kClassesRoot, "AppID\\" + toString(APPID_TestLocal), &appKey),
        0u);
    ASSERT_EQ(appKey.setString("EndpointGroup", g->gr_name), 0u);
    ASSERT_EQ(registerClassObject(CLSID_TestLocalService, factory.get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    ASSERT_EQ(::stat(endpoint().c_str(), &st), 0);
    // With EndpointGroup set, group members may use the socket too (0660), and the socket belongs
    // to that group.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(revokeClassObject(cookie), S_OK);
    // Revoking the last registration also removes the socket file.
    EXPECT_FALSE(std::filesystem::exists(endpoint()));
}

}  // namespace
}  // namespace kova::com::test
