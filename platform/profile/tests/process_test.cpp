// Two processes writing different keys of one profile file at the same time lose nothing, and a
// reader in a third process never sees a broken file meanwhile.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ProfileTest.h"

extern char** environ;

namespace kova::profile::testing {
namespace {

// A child process started with posix_spawn and waited for by the destructor at the latest.
class Child {
  public:
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { wait(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status, or -1 when it did not exit normally.
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return status_;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done != pid_) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

using ProcessTest = ProfileTest;

TEST_F(ProcessTest, TwoWritersLoseNoKey) {
    constexpr int kKeys = 200;
    const std::string helper = (testsupport::buildBinDir() / "profile_writer_helper").string();
    writeRaw(path(), "; shared by two writers\r\n[Other]\r\nkeep=me\r\n");

    Child a({helper, path(), "Shared", "a", std::to_string(kKeys)});
    Child b({helper, path(), "Shared", "b", std::to_string(kKeys)});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());

    // Read while they write: the file is always whole, so keys only ever grow.
    std::size_t seen = 0;
    int shrinks = 0;
    while (a.running() || b.running()) {
        const auto keys = getKeys("Shared", path());
        if (keys.size() < seen) ++shrinks;
        seen = keys.size();
        if (getString("Other", "keep", "", path()) != "me") ++shrinks;
    }
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(shrinks, 0);

    EXPECT_EQ(getKeys("Shared", path()).size(), 2u * kKeys);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(getInt("Shared", "a" + std::to_string(i), -1, path()), i);
        EXPECT_EQ(getInt("Shared", "b" + std::to_string(i), -1, path()), i);
    }
    const std::string text = readRaw(path());
    EXPECT_TRUE(text.starts_with("; shared by two writers\r\n[Other]\r\nkeep=me\r\n[Shared]\r\n"));
}

}  // namespace
}  // namespace kova::profile::testing
