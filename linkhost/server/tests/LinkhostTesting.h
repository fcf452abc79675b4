// Shared pieces of the server's tests: link records for an echo line, hex text, and the fixture
// that runs this test's own copy of `linkhost` (registered in the test's system root, its
// comlog.txt beside it) with an echo device on COM3 left at the system's default line settings.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/sim/echo_device.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/IComm.h"
#include "support/child_process.h"

namespace linkhost::testing {

inline constexpr int kEchoPort = 3;

// A plain line: 9600 baud, 8 data bits, no parity, one stop bit, no flow control.
inline tCommCfg ComLink(std::uint32_t port = kEchoPort) {
    tCommCfg c{};
    c.eCommType = COMM_COM;
    c.unCommInfo.sComInfo.iComID = port;
    c.unCommInfo.sComInfo.BaudRate = 9600;
    c.unCommInfo.sComInfo.ByteSize = 8;
    c.unCommInfo.sComInfo.ReadIntervalTimeout = 100;
    return c;
}

inline std::string Hex(const unsigned char* data, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", data[i]);
        out += two;
    }
    return out;
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServerTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        namespace stdfs = std::filesystem;
        m_bin = root() / "bin";
        stdfs::create_directories(m_bin);
        m_server = m_bin / "linkhost";
        std::error_code ec;
        stdfs::create_hard_link(kova::testsupport::buildBinDir() / "linkhost", m_server, ec);
        if (ec) stdfs::copy_file(kova::testsupport::buildBinDir() / "linkhost", m_server);
        kova::com::setServerStartTimeout(std::chrono::seconds(60));
        ASSERT_EQ(RunServer("-RegServer"), 0);
    }

    void TearDown() override {
        kova::com::shutdownRuntime();
        if (!ServerEnds()) {
            ADD_FAILURE() << "the server did not end";
            for (pid_t pid : ServerPids()) ::kill(pid, SIGKILL);
        }
    }

    // The server run with one switch; its exit code.
    int RunServer(const std::string& option) {
        kova::com::test::ChildProcess p({m_server.string(), option});
        return p.wait();
    }

    void StartEcho(kova::sim::EchoOptions options = {}) {
        options.port = kEchoPort;
        m_echo = std::make_unique<kova::sim::EchoDevice>(options);
    }

    kova::com::ComPtr<IComm> NewComm() {
        kova::com::ComPtr<IComm> comm;
        const HRESULT hr =
            kova::com::createInstance(CLSID_Comm, &comm, kova::com::CLSCTX_LOCAL_SERVER);
        EXPECT_EQ(hr, kova::com::S_OK) << kova::com::hresultName(hr);
        return comm;
    }

    // A separate client process running the test helper with these arguments.
    std::unique_ptr<kova::com::test::ChildProcess> Client(std::vector<std::string> args) {
        args.insert(args.begin(),
                    (kova::testsupport::buildBinDir() / "linkhost_test_client").string());
        return std::make_unique<kova::com::test::ChildProcess>(args);
    }

    // A process may end between the listing of /proc and the reading of its files (reading then
    // fails with ESRCH): its file reads as nothing.
    static std::string ProcText(const std::filesystem::path& path) {
        try {
            return ReadText(path);
        } catch (const std::exception&) {
            return {};
        }
    }

    // Processes running this test's copy of the server.
    std::set<pid_t> ServerPids() const {
        namespace stdfs = std::filesystem;
        std::set<pid_t> pids;
        std::error_code listing;
        for (stdfs::directory_iterator it("/proc", listing), end; !listing && it != end;
             it.increment(listing)) {
            const stdfs::directory_entry& e = *it;
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            // The server's crash-report helper runs the same executable; it ends with the server.
            if (stdfs::read_symlink(e.path() / "exe", ec) == m_server &&
                ProcText(e.path() / "comm") != "crash-helper\n" &&
                !kova::com::test::processEnded(std::stoi(name)))
                pids.insert(std::stoi(name));
        }
        return pids;
    }
    bool ServerEnds(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return kova::testsupport::waitUntil([&] { return ServerPids().empty(); }, limit);
    }

    // A server with a line open, ended by SIGSEGV. The sanitizers' own fault handling is switched
    // off for the server, so that the signal reaches the server's crash reporter as it would in a
    // release build.
    void FaultTheServer() {
        const char* names[] = {"ASAN_OPTIONS", "TSAN_OPTIONS"};
        std::string saved[2];
        for (int i = 0; i < 2; ++i) {
            const char* value = std::getenv(names[i]);
            saved[i] = value ? value : "";
            ::setenv(names[i], (saved[i] + (saved[i].empty() ? "" : ":") + "handle_segv=0").c_str(),
                     1);
        }
        auto comm = NewComm();
        for (int i = 0; i < 2; ++i) {
            if (saved[i].empty())
                ::unsetenv(names[i]);
            else
                ::setenv(names[i], saved[i].c_str(), 1);
        }
        ASSERT_EQ(comm->InitComm(ComLink(), 1), kova::com::S_OK);
        const auto pids = ServerPids();
        ASSERT_EQ(pids.size(), 1u);
        ::kill(*pids.begin(), SIGSEGV);
        ASSERT_TRUE(ServerEnds());
        unsigned char byte = 0;
        EXPECT_EQ(comm->SendData(1, &byte, nullptr), kova::com::RPC_E_DISCONNECTED);
    }

    std::string Log() const { return ReadText(m_bin / "comlog.txt"); }

    std::filesystem::path m_bin;
    std::filesystem::path m_server;
    std::unique_ptr<kova::sim::EchoDevice> m_echo;
};

}  // namespace linkhost::testing
