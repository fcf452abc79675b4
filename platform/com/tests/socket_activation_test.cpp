// Socket activation: a local server started by a service manager serves its class on the
// listening socket it inherited (LISTEN_PID, LISTEN_FDS), leaves that socket in place when it
// ends, and ignores descriptors announced for another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kova/com/activation.h"
#include "kova/com/registration.h"
#include "kova/com/server.h"
#include "kova/fs.h"
#include "kova/testsupport/TempRoot.h"
#include "support/process.h"
#include "support/test_marshal.h"

extern char** environ;

namespace kova::com::test {
namespace {

using namespace std::chrono_literals;

ino_t inodeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SocketActivationTest : public testsupport::RootedTest {
  protected:
    void SetUp() override {
        ::setenv("KOVA_TEST_IDLE_MS", "100", 1);
        setServerStartTimeout(15s);
        // Activation must not start a server of its own: only the inherited socket can serve.
        ClassRegistration r;
        r.clsid = CLSID_TestLocalService;
        r.description = "TestLocalService Class";
        r.progId = "KovaTest.LocalService.1";
        r.kind = ServerKind::Local;
        r.serverPath = (root() / "no-such-server").string();
        ASSERT_EQ(registerClass(r), S_OK);

        std::filesystem::create_directories(endpoint.parent_path());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(endpoint.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, endpoint.c_str());
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 16), 0);
    }

    void TearDown() override {
        shutdownRuntime();
        if (listener_ >= 0) ::close(listener_);
    }

    // Starts the test server as a service manager does: the socket as descriptor 3, LISTEN_FDS=1
    // and LISTEN_PID naming the server, or `listenPid` when given.
    pid_t startServer(const std::string& listenPid = "$$") {
        const std::string script =
            "LISTEN_PID=" + listenPid + " LISTEN_FDS=1; export LISTEN_PID LISTEN_FDS; exec \"$0\"";
        const std::string server = (binDir() / "com_test_local_server").string();
        std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                                const_cast<char*>(script.c_str()),
                                const_cast<char*>(server.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, listener_, 3);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static int waitExit(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    // Creates an object, checks it lives in `server`, releases it.
    static void useObjectOf(pid_t server) {
        ComPtr<ITestService> s;
        ASSERT_EQ(hresultName(createInstance(CLSID_TestLocalService, &s, CLSCTX_LOCAL_SERVER)),
                  "S_OK");
        int pid = 0;
        ASSERT_EQ(s->Info(&pid, nullptr), S_OK);
        EXPECT_EQ(pid, server);
    }

    const std::filesystem::path endpoint =
        kova::fs::systemRoot() / "run" / "com" / (toString(CLSID_TestLocalService) + ".sock");
    int listener_ = -1;
};

TEST_F(SocketActivationTest, ServerServesOnTheInheritedSocketAndLeavesItForTheNextStart) {
    const ino_t socketFile = inodeOf(endpoint);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const pid_t server = startServer();
        ASSERT_GT(server, 0);
        useObjectOf(server);
        shutdownRuntime();  // the last client goes: the server ends after its idle delay
        EXPECT_EQ(waitExit(server), 0);
        EXPECT_EQ(inodeOf(endpoint), socketFile) << "the service manager's socket was replaced";
    }
}

TEST_F(SocketActivationTest, DescriptorsAnnouncedForAnotherProcessAreNotTaken) {
    const ino_t socketFile = inodeOf(endpoint);
    const pid_t server = startServer("1");
    ASSERT_GT(server, 0);
    // The server binds an endpoint of its own in place of the one it was not meant to take.
    ASSERT_TRUE(testsupport::waitUntil([&] { return inodeOf(endpoint) != socketFile; }, 15s));
    useObjectOf(server);
    shutdownRuntime();
    EXPECT_EQ(waitExit(server), 0);
    EXPECT_FALSE(std::filesystem::exists(endpoint)) << "the server's own endpoint stays behind";
}

}  // namespace
}  // namespace kova::com::test
