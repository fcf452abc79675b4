// The live socket on real sockets and processes: records from tailscope-send in another process,
// the sender's exit codes, the socket's permissions, short and long payloads dropped without harm,
// and a sender of another user refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "TailscopeTesting.h"
#include "kova/testsupport/OtherUser.h"
#include "kova/unique_fd.h"
#include "tailscope/LiveSocketServer.h"
#include "tailscope/send.h"

namespace tailscope {
namespace {

using testing::Program;

// Points XDG_RUNTIME_DIR at a folder under the test root, so liveSocketPath in this process and in
// spawned tailscope-send processes, which inherit environ, name the same socket. TearDown puts
// back the earlier value.
class LiveSocketTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) saved_ = old;
        // Presence is kept apart from the value, so TearDown can tell an unset variable from an
        // empty one and unset it again.
        hadOld_ = old != nullptr;
        runtime_ = root() / "run";
        std::filesystem::create_directories(runtime_);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::unique_ptr<LiveSocketServer> listen() {
        std::string error;
        auto server = LiveSocketServer::listen(liveSocketPath(), &error);
        // A failure is recorded here, but null is still returned, so callers stop with
        // ASSERT_TRUE.
        EXPECT_TRUE(server) << error;
        return server;
    }
    // Connects and sends `bytes` as one packet; returns the answer byte, or -1.
    static int sendRaw(std::string_view bytes, LiveSocketServer& server,
                       std::vector<LiveLogRecord>& got) {
        // Returns -1 only when connect fails; otherwise it loops until an answer byte arrives.
        kova::fs::UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, server.path().c_str());
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        ::send(s.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char answer = 0;
        // The recv does not block, and the server is pumped between polls, so one thread can act
        // as both sender and viewer.
        while (::recv(s.get(), &answer, 1, MSG_DONTWAIT) != 1) {
            server.pump([&](const LiveLogRecord& r) { got.push_back(r); });
        }
        return answer;
    }
    std::filesystem::path runtime_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(LiveSocketTest, RecordsFromAnotherProcessReachTheViewer) {
    {
        // With no server listening yet, the sender exits with 1, the NoViewer code.
        Program none("tailscope-send", {"INFO", "cdm", "nobody listens"}, root());
        EXPECT_EQ(none.finish(), 1);
    }
    auto server = listen();
    ASSERT_TRUE(server);
    struct stat st {};
    ASSERT_EQ(::stat(server->path().c_str(), &st), 0);
    // The socket must be 0600 and its folder 0700, so only the owner can reach the viewer.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(server->path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::vector<LiveLogRecord> got;
    Program sender("tailscope-send", {"ERROR", "cdm", std::string(2000, 'm')}, root());
    // The sender blocks until it gets its answer, so the server has to be pumped here until the
    // process ends.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] {
        server->pump([&](const LiveLogRecord& r) { got.push_back(r); });
        return sender.ended();
    }));
    EXPECT_EQ(sender.finish(), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].level, "ERROR");
    EXPECT_STREQ(got[0].device, "cdm");
    // The 2000-character message arrives cut to 1024 characters, the date has the 10 characters of
    // the "%04d-%02d-%02d" form, and the time has its ':' at index 2.
    EXPECT_EQ(std::strlen(got[0].message), 1024u);
    EXPECT_EQ(std::strlen(got[0].date), 10u);
    EXPECT_EQ(got[0].time[2], ':');

    // The library call from this process too.
    std::thread viewer([&] {
        kova::testsupport::waitUntil(
            [&] { return server->pump([&](const LiveLogRecord& r) { got.push_back(r); }) > 0; });
    });
    EXPECT_EQ(tailscope_send("INFO", "pin", "from the library"), 0);
    viewer.join();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[1].message, "from the library");
}

// The payloads are five bytes, a full record plus five bytes, and one byte: each has the wrong
// size, so each is refused, counted as dropped and never delivered.
TEST_F(LiveSocketTest, MalformedPayloadsAreDroppedWithoutHarm) {
    auto server = listen();
    ASSERT_TRUE(server);
    std::vector<LiveLogRecord> got;
    LiveLogRecord unterminated;
    // Every byte is 'A', so no field holds a terminating zero.
    std::memset(&unterminated, 'A', sizeof unterminated);
    const std::string full(reinterpret_cast<const char*>(&unterminated), sizeof unterminated);
    EXPECT_EQ(sendRaw("short", *server, got), kAnswerRejected);
    EXPECT_EQ(sendRaw(full + "extra", *server, got), kAnswerRejected);
    EXPECT_EQ(sendRaw(std::string(1, 'x'), *server, got), kAnswerRejected);
    EXPECT_EQ(server->droppedPayloads(), 3u);
    EXPECT_TRUE(got.empty());
    // A full payload without terminators is cut inside each field.
    EXPECT_EQ(sendRaw(full, *server, got), kAnswerHandled);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::strlen(got[0].level), 19u);
    EXPECT_EQ(std::strlen(got[0].message), 1024u);
}

// The second listen must fail with a message naming the other viewer, and the first server must
// keep answering.
TEST_F(LiveSocketTest, ASecondViewerLeavesTheFirstOneAlone) {
    auto first = listen();
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(LiveSocketServer::listen(liveSocketPath(), &error));
    EXPECT_NE(error.find("another viewer"), std::string::npos);
    std::vector<LiveLogRecord> got;
    const LiveLogRecord r = makeLiveRecord("INFO", "d", "t", "dev", "still served");
    EXPECT_EQ(sendRaw(std::string_view(reinterpret_cast<const char*>(&r), sizeof r), *first, got),
              kAnswerHandled);
}

TEST_F(LiveSocketTest, ASenderOfAnotherUserIsRefused) {
    // The test needs root to switch users, so it is skipped elsewhere.
    if (!kova::testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root to switch users";
    auto server = listen();
    ASSERT_TRUE(server);
    // Open the way on purpose, so that only the peer check stands between the user and the viewer.
    kova::testsupport::openPathForOthers("/", server->path().parent_path());
    ::chmod(server->path().c_str(), 0666);
    std::vector<LiveLogRecord> got;
    std::atomic<bool> done{false};
    // The other user's sender blocks until the viewer answers or drops it, so the server is pumped
    // continuously until the result is back.
    std::thread viewer([&] {
        while (!done) server->pump([&](const LiveLogRecord& r) { got.push_back(r); });
    });
    // runAsNobody hands back the callback's int. Failed, not NoViewer, means the connection was
    // made and then broken by the peer check, which refusedPeers counts once.
    const int result = kova::testsupport::runAsNobody(
        [] { return static_cast<int>(sendLiveRecord("ERROR", "evil", "not yours")); });
    done = true;
    viewer.join();
    EXPECT_EQ(result, static_cast<int>(SendResult::Failed));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(server->refusedPeers(), 1u);
}

}  // namespace
}  // namespace tailscope

namespace tailscope {
namespace {

// Starts the real viewer on the offscreen platform, with its files under the test root, and waits
// up to 30 seconds for either the socket or an early exit.
TEST_F(LiveSocketTest, TheViewerEndsOnSigtermAndRemovesItsSocket) {
#if defined(__SANITIZE_THREAD__)
    // The viewer is the Qt program itself: Debian's Qt is not built with ThreadSanitizer, which
    // then reports races inside Qt's own threads and ends the viewer with its exit code.
    GTEST_SKIP() << "the Qt viewer process is not checked under ThreadSanitizer";
#endif
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TAILSCOPE_DIR", root().c_str(), 1);
    Program viewer("tailscope", {}, root());
    ASSERT_TRUE(kova::testsupport::waitUntil(
        [&] { return std::filesystem::exists(liveSocketPath()) || viewer.ended(); },
        std::chrono::seconds(30)));
    // If the viewer ended early, its stderr is printed with the failure.
    ASSERT_FALSE(viewer.ended()) << viewer.err();
    Program sender("tailscope-send", {"INFO", "cdm", "before the end"}, root());
    EXPECT_EQ(sender.finish(), 0);
    // After SIGTERM the viewer must exit with 0 and leave no socket file behind.
    ASSERT_EQ(::kill(viewer.pid(), SIGTERM), 0);
    EXPECT_EQ(viewer.finish(), 0);
    EXPECT_FALSE(std::filesystem::exists(liveSocketPath()));
    ::unsetenv("TAILSCOPE_DIR");
}

}  // namespace
}  // namespace tailscope
