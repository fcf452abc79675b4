// The ICMP check on loopback and toward an address that never answers, without raw-socket
// rights, and with another process pinging at the same time. What needs a network namespace
// runs wirelane-cli inside one (unshare), set up and gone with the command; those cases skip
// when the test may not make namespaces.
#include <chrono>
#include <thread>

#include "IcmpEcho.h"
#include "ProcessRun.h"
#include "WirelaneTesting.h"
#include "kova/registry.h"
#include "kova/testsupport/OtherUser.h"

namespace wirelane {
namespace {

using testing::quoted;
using testing::runShell;
using testing::WirelaneTest;

std::string cli() {
    return (kova::testsupport::buildBinDir() / "wirelane-cli").string();
}

bool canMakeNetworkNamespaces() {
    return ::geteuid() == 0 && runShell("unshare -n true 2>/dev/null").exitCode == 0 &&
           runShell("unshare -n ip link add v0 type veth peer name v1 2>/dev/null").exitCode == 0;
}

// Inside a new network namespace: loopback up, and a veth pair whose far end has no address,
// so that 192.0.2.2 (a documentation address) is sent to and never answers. 192.0.2.1 is ours.
std::string inNamespace(const std::string& script) {
    const std::string setup =
        "ip link set lo up && ip link add v0 type veth peer name v1 && "
        "ip addr add 192.0.2.1/24 dev v0 && ip link set v0 up && ip link set v1 up && "
        "ip neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev v0 && ";
    return "unshare -n sh -c " + quoted(setup + script);
}

class WirelanePingTest : public WirelaneTest {};

TEST_F(WirelanePingTest, LoopbackAnswersWithinTheFirstAttempt) {
    char address[] = "127.0.0.1";
    ONetwork net;
    const auto start = std::chrono::steady_clock::now();
    const int result = net.iGetNetworkStatus(address, WL_CHECK_ICMP, 0);
    if (result == 7014) GTEST_SKIP() << "no right to ICMP sockets here (CAP_NET_RAW)";
    EXPECT_EQ(result, 0);
    // Our own request, seen first on loopback, neither counts nor costs an attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(WirelanePingTest, ASessionRunsTheCheckAgainstItsAddress) {
    ONetwork net;
    tNetSession d = testing::sessionOf(WL_CLIENT_SESSION, 1, "127.0.0.1", 0);
    ASSERT_EQ(net.iAddNetSession(&d), 0);
    const int result = net.iGetNetworkStatus(WL_CLIENT_SESSION, 1, WL_CHECK_ICMP);
    if (result == 7014) GTEST_SKIP() << "no right to ICMP sockets here (CAP_NET_RAW)";
    EXPECT_EQ(result, 0);
}

TEST_F(WirelanePingTest, AnUnknownNameGivesTheMappedCodeAndALogLine) {
    char address[] = "no-such-host.invalid";
    ONetwork net;
    const int result = net.iGetNetworkStatus(address, WL_CHECK_ICMP, 0);
    if (result == 7014) GTEST_SKIP() << "no right to ICMP sockets here (CAP_NET_RAW)";
    EXPECT_EQ(result, 7098);  // 11001 host not found is not in the table
    EXPECT_EQ(logCount("[Wirelane] Cannot resolve the server addr "), 1);
}

TEST_F(WirelanePingTest, AnAddressThatNeverAnswersGives7054AfterAboutFourSeconds) {
    if (!canMakeNetworkNamespaces()) GTEST_SKIP() << "needs root to make a network namespace";
    const auto r = runShell(inNamespace(cli() + " --json ping 192.0.2.2"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("\"result\":7054"), std::string::npos) << r.out;
    EXPECT_GT(r.seconds, 3.8);
    EXPECT_LT(r.seconds, 8.0);
}

TEST_F(WirelanePingTest, AnotherProcessPingingAtTheSameTimeDoesNotAnswerForUs) {
    if (!canMakeNetworkNamespaces()) GTEST_SKIP() << "needs root to make a network namespace";
    // One process pings an address that answers, over and over, while another pings one that
    // never does: the replies the first one gets reach the second's raw socket too, and must
    // not count as its own.
    const std::string script = "(while :; do " + cli() +
                               " ping 192.0.2.1 >/dev/null; done) & busy=$!; " + cli() +
                               " --json ping 192.0.2.2; rc=$?; kill $busy; wait; exit $rc";
    const auto r = runShell(inNamespace(script));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("\"result\":7054"), std::string::npos) << r.out;
}

TEST_F(WirelanePingTest, WithoutRawSocketRightsTheCheckFailsWithTheMappedCodeAndSaysWhy) {
    if (!canMakeNetworkNamespaces()) GTEST_SKIP() << "needs root to make a network namespace";
    // The log goes to a folder the unprivileged user may write; the registry turns it on.
    kova::registry::Key key;
    ASSERT_EQ(kova::registry::Key::create(kova::registry::kLocalMachine,
                                          "Software\\KovaBanking\\Wirelane", &key),
              0u);
    ASSERT_EQ(key.setDword("Log", 2), 0u);
    key.close();
    const auto folder = root() / "nobody";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    kova::testsupport::openPathForOthers(root(), folder);
    kova::testsupport::openPathForOthers(root(), kova::registry::databasePath());
    // No unprivileged ICMP sockets in the namespace either (net.ipv4.ping_group_range).
    const std::string script = "echo '1 0' > /proc/sys/net/ipv4/ping_group_range && cd " +
                               quoted(folder.string()) +
                               " && setpriv --reuid=65534 --regid=65534 --clear-groups " + cli() +
                               " --json ping 127.0.0.1";
    const auto r = runShell(inNamespace(script));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("\"result\":7014"), std::string::npos) << r.out;
    std::ifstream log(folder / "log" / "NetworkLog.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("cannot open an ICMP socket, error 10013: the process needs "
                              "CAP_NET_RAW"),
              std::string::npos)
        << text.str();
}

}  // namespace
}  // namespace wirelane
