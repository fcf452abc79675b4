// vr31-cli as a technician or a script runs it: a separate process against the simulated module
// on a pseudo-terminal, its output for people and in JSON, its exit codes, and the download and
// log upload runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/Pty.h"
#include "kova/testsupport/TempRoot.h"

namespace {

namespace sim = kova::sim::vr31;
namespace fs = std::filesystem;

// Serial line number that the simulator serves and that com() names in every run. DriverSimTest
// uses 7.
constexpr int kPort = 6;

// Outcome of one program run. exit is -1 when popen failed or the process did not end through
// exit, so a crash never matches an expected 0, 1 or 2. out holds all of standard output.
struct CliRun {
    int exit = -1;
    std::string out;
};

// A boot image of `size` bytes that passes the checks before a download: the magic number and
// the first command at its start, the closing command eight bytes before its end.
sim::Bytes bootImage(std::size_t size) {
    // The filler is i * 7 cut to a byte, so the body varies and the firmware comparison in the
    // download test checks content as well as length.
    sim::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    // Stores a 32-bit word low byte first. put(0, 0x41504954) writes 0x54, 0x49, 0x50, 0x41 into
    // bytes 0 to 3. The caller must leave at + 4 within size.
    const auto put = [&](std::size_t at, std::uint32_t word) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    };
    put(0, 0x41504954);
    put(4, 0x58535901);
    // For the 1300-byte images used here, the closing word fills bytes 1292 to 1295, the offset
    // the refusal cases corrupt. Below 16 bytes this word would overlap the first command.
    put(size - 8, 0x58535906);
    return bytes;
}

// Truncates any earlier file, so the refusal loop can reuse one path for each corrupted image.
void writeFile(const fs::path& path, const sim::Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Each test starts its own simulator. root() is a directory per test that holds the captured
// standard error and the files handed to the program.
class CliTest : public kova::testsupport::RootedTest {
  protected:
    // Must come before run(), because com() names the line this simulator serves.
    void start(sim::Scenario scenario = {}) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
    }
    // Runs the program with the arguments; standard error goes to root()/stderr.txt.
    CliRun run(const std::string& args,
               const fs::path& program = kova::testsupport::buildBinDir() / "vr31-cli") {
        // The program and stderr paths are single-quoted for the shell that popen starts. args go
        // in as written, so tests quote file paths themselves. stderr.txt is rewritten on each
        // run, so errors() sees only the latest run.
        const std::string command =
            "'" + program.string() + "' " + args + " 2>'" + (root() / "stderr.txt").string() + "'";
        CliRun r;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return r;
        std::array<char, 4096> chunk;
        // Reads until fread returns 0, so all output is taken before pclose waits for the child.
        for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
            r.out.append(chunk.data(), n);
        const int status = ::pclose(pipe);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // Has a trailing space, so a command can be appended directly: "--com 6 A".
    std::string com() const { return "--com " + std::to_string(kPort) + " "; }
    std::string errors() const {
        std::ifstream in(root() / "stderr.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::unique_ptr<sim::Simulator> sim_;
};

// One --json A run must print every record field under its driver name, end in a newline, and
// reach the module as exactly one 'A' request.
TEST_F(CliTest, JsonCarriesTheRecordFieldNames) {
    start();
    const CliRun r = run(com() + "--json A");
    EXPECT_EQ(r.exit, 0);
    for (const char* part :
         {"\"iResult\":0", "\"cStatus\":\"s\"", "\"uiErrorCode\":0", "\"usSensor\":128",
          "\"usMacState\":0", "\"uiDataLen\":0", "\"ucData\":\"\"", "\"uiUseTime\":"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_EQ(sim_->requests()[0].command, 'A');
}

// The line starts cooked, so the program itself must switch it to raw bytes before these replies
// arrive intact.
TEST_F(CliTest, ControlBytesInAReplyPassALineLeftAtTheSystemDefaults) {
    start();
    ASSERT_TRUE(kova::testsupport::hasSystemDefaultSettings(sim_->linePath()));
    // XON, XOFF, CR, the interrupt character and DEL: a cooked tty would eat, stop at, change
    // or act on each of them.
    const sim::Bytes touchy{0x11, 0x13, 0x0D, 0x03, 0x7F};
    sim::Fault reply;
    reply.kind = sim::FaultKind::Payload;
    // The sensor and machine-state words are built from the same control bytes. 0x1311 and 0x030D
    // print as 4881 and 781. The data prints as the hex "11130D037F".
    reply.payload = sim::replyPayload('s', 0, 0x1311, 0x030D, touchy);
    sim_->addFault(reply);
    const CliRun r = run(com() + "--json A");
    EXPECT_EQ(r.exit, 0) << r.out << errors();
    for (const char* part :
         {"\"iResult\":0", "\"usSensor\":4881", "\"usMacState\":781", "\"ucData\":\"11130D037F\""})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
}

// Each run is a separate process. The module's state lives in the simulator, so the note carries
// from V through the two waits to Q and M. A wait that sees XOFF or XON still exits 0.
TEST_F(CliTest, ADepositStepByStep) {
    sim::Scenario scenario;
    scenario.notes.push_back(sim::Note{});
    start(scenario);
    EXPECT_EQ(run(com() + "V").exit, 0);
    EXPECT_EQ(run(com() + "wait 5000").exit, 0);  // XOFF
    EXPECT_EQ(run(com() + "wait 5000").exit, 0);  // XON
    const CliRun q = run(com() + "--json Q");
    EXPECT_EQ(q.exit, 0);
    EXPECT_NE(q.out.find("\"iKind\":1"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("\"szDenomination\":\"CNY_100A\""), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("\"uiLength\":155"), std::string::npos) << q.out;
    const CliRun human = run(com() + "M");
    EXPECT_EQ(human.exit, 0);
    EXPECT_NE(human.out.find("status: s"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("CBExist"), std::string::npos) << human.out;
    EXPECT_EQ(sim_->notesDeposited(), 1);
}

// A non-zero iResult exits 1. An error status from the module is still an answer: exit 0, with the
// error code's text printed.
TEST_F(CliTest, ExitCodesFollowTheResult) {
    start();
    sim::Fault xoff;
    xoff.kind = sim::FaultKind::Xoff;
    // The module answers the 'A' with XOFF. The CLI reports this as iResult 19 and exits 1.
    sim_->addFault(xoff);
    const CliRun busy = run(com() + "--json A");
    EXPECT_EQ(busy.exit, 1);
    EXPECT_NE(busy.out.find("\"iResult\":19"), std::string::npos) << busy.out;

    sim::Fault refused;
    refused.kind = sim::FaultKind::Error;
    refused.code = 0x3000;
    sim_->addFault(refused);
    const CliRun error = run(com() + "A");
    EXPECT_EQ(error.exit, 0) << "the module answered: iResult is 0";
    EXPECT_NE(error.out.find("3000  Main motor clockwise fail."), std::string::npos) << error.out;

    // Usage errors exit 2: Z is no command, 0 is given only one number, and --baud is given with
    // no --com.
    EXPECT_EQ(run(com() + "Z").exit, 2);
    EXPECT_EQ(run(com() + "0 1").exit, 2);
    EXPECT_EQ(run("--baud 9600 A").exit, 2);
    EXPECT_EQ(run("--com 30 A").exit, 1) << "no such line";
}

// Covers code with 60 data bytes, a part drive, one image block, a whole image and the sensor
// parameters. The last shows the defaults 250 and 150.
TEST_F(CliTest, CodeWithDataAndPartsAndImages) {
    start();
    std::string hex;
    // Builds 120 hex digits: "27", "01" and then 58 times "00", which is 60 bytes.
    for (int i = 0; i < 60; ++i) hex += i < 2 ? (i == 0 ? "27" : "01") : "00";
    const CliRun w = run(com() + "--json code W " + hex + " --timeout 50");
    EXPECT_EQ(w.exit, 0) << w.out;
    EXPECT_EQ(sim_->requests().back().data.size(), 60u);
    EXPECT_EQ(run(com() + "0 4 3").exit, 0);
    // Part 4 with action 3 goes out as the data "10,1", as in the driver's own part-drive cases.
    EXPECT_EQ(sim_->requests().back().data, (sim::Bytes{'1', '0', ',', '1'}));
    const CliRun block = run(com() + "--json 5 2 0");
    EXPECT_NE(block.out.find("\"uiDataLen\":2000"), std::string::npos);
    const CliRun image = run(com() + "--json 5 2");
    EXPECT_EQ(image.exit, 0);
    EXPECT_NE(image.out.find("\"uiImageLen\":37500"), std::string::npos);
    const CliRun cis = run(com() + "--json 6");
    EXPECT_NE(cis.out.find("\"uiIL\":250,\"uiIW\":150"), std::string::npos) << cis.out;
}

// The record file goes to the module as text: the stored firmware starts with 'S', '0'. Afterwards
// the module runs at 19200 again.
TEST_F(CliTest, DownloadOfAnSRecordFileAndOfABootImage) {
    start();
    const fs::path records = root() / "MAIN.S";
    std::ofstream(records)
        << "S00600004844521B\r\nS1130000285F245F2212226A000424290008237C2A\r\nS9030000FC\r\n";
    const CliRun r = run(com() + "--json download '" + records.string() + "'");
    EXPECT_EQ(r.exit, 0) << r.out << errors();
    EXPECT_NE(r.out.find("\"uiBlocks\":3"), std::string::npos) << r.out;
    const sim::Bytes firmware = sim_->firmware();
    ASSERT_GE(firmware.size(), 2u);
    EXPECT_EQ(firmware[0], 'S');
    EXPECT_EQ(firmware[1], '0');
    EXPECT_EQ(sim_->moduleBaud(), 19200u) << "the module restarted at 19200";

    const fs::path image = root() / "boot.ais";
    const sim::Bytes bytes = bootImage(1300);
    writeFile(image, bytes);
    const CliRun boot = run(com() + "--json download '" + image.string() + "'");
    EXPECT_EQ(boot.exit, 0) << boot.out << errors();
    EXPECT_NE(boot.out.find("\"uiBlocks\":3"), std::string::npos) << boot.out;
    // The boot image must arrive byte for byte as written.
    EXPECT_EQ(sim_->firmware(), bytes);
}

TEST_F(CliTest, DownloadsThatCannotWorkAreRefusedBeforeAnythingIsSent) {
    start();
    const fs::path records = root() / "MAIN.S";
    std::ofstream(records) << "S00600004844521B\r\nS9030000FC\r\n";
    // A download over USB is refused before any link is used: exit 1, iResult 1, and a message on
    // stderr.
    const CliRun usb = run("--usb --json download '" + records.string() + "'");
    EXPECT_EQ(usb.exit, 1);
    EXPECT_NE(usb.out.find("\"iResult\":1"), std::string::npos) << usb.out;
    EXPECT_NE(errors().find("serial link only"), std::string::npos) << errors();

    struct Case {
        const char* what;
        std::size_t at;  // where the bad word goes (the image is 1300 bytes)
        std::uint8_t value;
    };
    // Each case changes one byte of an otherwise valid image: the first magic byte, a byte of the
    // first command word, or the low byte of the closing word.
    const Case cases[] = {{"no magic number", 0, 0x55},
                          {"no first command", 5, 0x00},
                          {"no closing command", 1292, 0x07}};
    const fs::path image = root() / "main.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Bytes bytes = bootImage(1300);
        bytes[c.at] = c.value;
        writeFile(image, bytes);
        const CliRun r = run(com() + "--json download '" + image.string() + "'");
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(errors().find("nor a boot image"), std::string::npos) << errors();
    }
    const sim::Bytes whole = bootImage(1300);
    // Only 12 bytes are kept, too few to hold all three words.
    writeFile(image, sim::Bytes(whole.begin(), whole.begin() + 12));
    EXPECT_EQ(run(com() + "download '" + image.string() + "'").exit, 1) << "too short";
    // Counts every frame over all runs of this test, so none of the refused downloads sent even
    // the restart.
    EXPECT_EQ(sim_->framesReceived(), 0u) << "not even the restart was sent";
    EXPECT_TRUE(sim_->downloads().empty());
}

// Each log record becomes one line of uppercase hex ended by CR LF. The module is left at 19200.
TEST_F(CliTest, LogUploadWritesOneLinePerRecord) {
    sim::Scenario scenario;
    scenario.logs = std::vector<sim::Bytes>{{0x01, 0xAB}, {0x02, 0xCD, 0xEF}};
    start(scenario);
    const fs::path file = root() / "log.txt";
    const CliRun r = run(com() + "--json logs '" + file.string() + "'");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("\"uiRecords\":2"), std::string::npos) << r.out;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "01AB\r\n02CDEF\r\n");
    EXPECT_EQ(sim_->moduleBaud(), 19200u);
}

// Without --com or --usb the program reads Setting.ini from its own directory. A private copy lets
// this test decide whether that file exists.
TEST_F(CliTest, WithoutALinkOptionTheSettingsBesideTheProgramCount) {
    start();
    // A copy of the program in this test's root, so that its Setting.ini is this test's own.
    const fs::path program = root() / "vr31-cli";
    fs::copy_file(kova::testsupport::buildBinDir() / "vr31-cli", program);
    const CliRun missing = run("A", program);
    EXPECT_EQ(missing.exit, 1);
    // The expected text is compared byte for byte as the program prints it.
    EXPECT_NE(errors().find("获取参数失败！"), std::string::npos) << errors();

    // The file names the simulator's line and rate in the section the program reads. With it, the
    // same run succeeds.
    std::ofstream(root() / "Setting.ini")
        << "[VR31]\r\nCOMMTYPE=1\r\nCOMID=" << kPort << "\r\nCOMBaud=19200\r\nParity=0\r\n";
    EXPECT_EQ(run("A", program).exit, 0) << errors();
}

// The helper leaves the link open when it ends. Exit 0 shows the process still terminates
// normally, after exactly one request.
TEST_F(CliTest, AProgramThatEndsWithTheLinkOpenExitsCleanly) {
    start();
    const CliRun r =
        run(std::to_string(kPort), kova::testsupport::buildBinDir() / "vr31driver_exit_helper");
    EXPECT_EQ(r.exit, 0) << errors();
    EXPECT_EQ(sim_->requests().size(), 1u);
}

// Negative or too large numbers are usage errors (2), never wrapped around; a file that is a
// folder, missing or in a missing folder gives an ERROR line naming the file (1) before the module
// is touched, never an abort or a complaint about the module.
TEST_F(CliTest, BadNumbersAndFilesAreRefusedBeforeTheModuleIsTouched) {
    // Every bad argument must exit 2, and every bad file must exit 1 with exactly one ERROR line.
    // No case may send a request.
    start();
    // Bounded, so that a number read wrongly as 49 days cannot hang the test.
    const auto bounded = [&](const std::string& args) {
        // Runs the program under /usr/bin/timeout 10, so a hang ends with timeout's own status,
        // which never equals 2 or 1.
        return run("10 '" + (kova::testsupport::buildBinDir() / "vr31-cli").string() + "' " + args,
                   "/usr/bin/timeout");
    };
    // 4294967296 is 2^32, one past the largest 32-bit value. 0 and 256 lie on either side of the
    // accepted line numbers. Block 256 does not fit a byte.
    const std::string bad[] = {com() + "wait -5",
                               com() + "wait 4294967296",
                               "--com -1 A",
                               "--com 0 A",
                               "--com 256 A",
                               com() + "--baud -9600 A",
                               com() + "--timeout -1 code A",
                               com() + "l -1",
                               com() + "5 A 256",
                               com() + "0 -1 2",
                               com() + "code A -1"};
    for (const std::string& args : bad) EXPECT_EQ(bounded(args).exit, 2) << args;

    const struct {
        std::string args;
        std::string error;
    } files[] = {
        {"download " + root().string(), root().string() + ": Is a directory"},
        {"download /missing/fw.s", "/missing/fw.s: No such file or directory"},
        {"logs /no/such/dir/x", "/no/such/dir/x: No such file or directory"},
        {"logs " + root().string(), root().string() + ": Is a directory"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(bounded(com() + f.args).exit, 1) << f.args;
        // The whole stderr must be that single line, which rules out any later message about the
        // module.
        EXPECT_EQ(errors(), "ERROR: cannot use " + f.error + "\n") << f.args;
    }
    EXPECT_TRUE(sim_->requests().empty());

    // The simulators' own arguments follow the same rules.
    const fs::path simulator = kova::testsupport::buildBinDir() / "sim-vr31";
    EXPECT_EQ(run("--com -1", simulator).exit, 2);
    EXPECT_EQ(run("--com 99999999999 --scenario x", simulator).exit, 2);
    EXPECT_EQ(run("--com 7 --scenario " + root().string(), simulator).exit, 1);
    // A scenario path that is a directory stops the simulator with exit 1 and a read error.
    EXPECT_EQ(errors(), "ERROR: cannot read " + root().string() + ": Is a directory\n");
    const std::string echo = (kova::testsupport::buildBinDir() / "sim-echo").string();
    // sim-echo also runs under timeout, since a wrongly read delay could hang it.
    for (const std::string args :
         {"--port -1", "--port 5 --delay -5", "--port 5 --delay 99999999999"})
        EXPECT_EQ(run("10 '" + echo + "' " + args, "/usr/bin/timeout").exit, 2) << args;
}

}  // namespace
