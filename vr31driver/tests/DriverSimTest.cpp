// The driver against the simulated module on a pseudo-terminal: the request bytes of every
// command, the unpacking of every reply, the deposit flow, faults, the baud switch, downloads
// and the stop request, through the public OVR31Dev only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31driver/OVR31Dev.h"

namespace {

namespace sim = kova::sim::vr31;
using sim::Bytes;
using Clock = std::chrono::steady_clock;

// A different line from CliTest's 6.
constexpr int kPort = 7;

// start() creates the simulator, then opens the link at 19200. TearDown closes the link before
// destroying the simulator.
class DriverSimTest : public kova::testsupport::RootedTest {
  protected:
    void start(sim::Scenario scenario = {}) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
    }
    void TearDown() override {
        dev_.vCloseComm();
        sim_.reset();
    }
    // Returns a default Incoming when nothing has arrived, so a failed case still compares
    // cleanly.
    sim::Incoming lastRequest() const {
        const auto requests = sim_->requests();
        return requests.empty() ? sim::Incoming{} : requests.back();
    }
    // Only the first uiDataLen bytes of ucData belong to the reply.
    Bytes data(const tReturnData& ret) const {
        return Bytes(ret.ucData, ret.ucData + ret.uiDataLen);
    }

    OVR31Dev dev_;
    std::unique_ptr<sim::Simulator> sim_;
    tReturnData ret_{};
};

TEST_F(DriverSimTest, EveryCommandSendsItsByteAndDataAndUnpacksTheReply) {
    start();
    struct Case {
        const char* what;
        std::function<int(OVR31Dev&, tReturnData*)> call;
        char command;
        Bytes data;
    };
    // Part drives are sent as "part,action". Parts 0 and 3 send their own digit. Part 4 sends "10"
    // with action 3 as '1' and 4 as '0'. iCommand_l sends its number as three bytes, highest
    // first.
    const Case cases[] = {
        {"T", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_T(r); }, 'T', {}},
        {"A", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_A(r); }, 'A', {}},
        {"E", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_E(r); }, 'E', {}},
        {"F", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_F(r); }, 'F', {}},
        {"J 0", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_J('0', r); }, 'J', {'0'}},
        {"J 1", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_J('1', r); }, 'J', {'1'}},
        {"m 0", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_m('0', r); }, 'm', {'0'}},
        {"B 0", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_B('0', r); }, 'B', {'0'}},
        {"B 1", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_B('1', r); }, 'B', {'1'}},
        {"4 2", [](OVR31Dev& d, tReturnData* r) { return d.iCommand_4('2', r); }, '4', {'2'}},
        {"0 main motor clockwise",
         [](OVR31Dev& d, tReturnData* r) { return d.iCommand_0(0, 1, r); },
         '0',
         {'0', '0', ',', '1'}},
        {"0 entry motor anticlockwise",
         [](OVR31Dev& d, tReturnData* r) { return d.iCommand_0(3, 2, r); },
         '0',
         {'0', '3', ',', '2'}},
        {"0 electromagnet open",
         [](OVR31Dev& d, tReturnData* r) { return d.iCommand_0(4, 3, r); },
         '0',
         {'1', '0', ',', '1'}},
        {"0 electromagnet close",
         [](OVR31Dev& d, tReturnData* r) { return d.iCommand_0(4, 4, r); },
         '0',
         {'1', '0', ',', '0'}},
        {"l 0x010203",
         [](OVR31Dev& d, tReturnData* r) { return d.iCommand_l(0x010203, r); },
         'l',
         {0x01, 0x02, 0x03}},
        {"Code K",
         [](OVR31Dev& d, tReturnData* r) { return d.iCommand_Code('K', 1000, r); },
         'K',
         {}},
        {"Code t",
         [](OVR31Dev& d, tReturnData* r) {
             const unsigned char one = 0;
             return d.iCommand_Code('t', &one, 1, 5000, r);
         },
         't',
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filling ret_ with 0x5A first makes any field the driver fails to write show up as a
        // mismatch.
        std::memset(&ret_, 0x5A, sizeof ret_);
        const auto before = sim_->requests().size();
        ASSERT_EQ(c.call(dev_, &ret_), 0);
        EXPECT_EQ(ret_.iResult, 0);
        ASSERT_EQ(sim_->requests().size(), before + 1);
        const auto request = lastRequest();
        EXPECT_EQ(request.command, static_cast<std::uint8_t>(c.command));
        EXPECT_EQ(request.data, c.data);
        EXPECT_EQ(ret_.cStatus, 's');
        EXPECT_EQ(ret_.uiErrorCode, 0u);
        EXPECT_EQ(ret_.usSensor, 0x0080);
        EXPECT_EQ(ret_.usMacState, sim_->machineState());
        // The bound is 1000, so the time of use must belong to this exchange alone.
        EXPECT_LT(ret_.uiUseTime, 1000u);
    }
}

TEST_F(DriverSimTest, RequestsCarryTheLocalTimeOfSending) {
    start();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    ASSERT_EQ(dev_.iCommand_A(&ret_), 0);
    const auto time = lastRequest().time;
    // The sending time starts with the year modulo 100, the month counted from 1 and the day of
    // the month.
    EXPECT_EQ(time[0], tm.tm_year % 100);
    EXPECT_EQ(time[1], tm.tm_mon + 1);
    EXPECT_EQ(time[2], tm.tm_mday);
}

TEST_F(DriverSimTest, RepliesWithDataAreUnpacked) {
    sim::Scenario scenario;
    scenario.mainVersion = "MAIN 2.05";
    scenario.algorithmVersion = "ALG 7.1";
    scenario.sensors = 0x3045;
    scenario.logs = std::vector<Bytes>{{1, 2, 3, 4, 5}};
    scenario.disc = {90000, 105000, 97500};
    start(scenario);

    // r '0' and r '1' return the main and algorithm version texts. Every reply carries the
    // scenario's sensor word.
    ASSERT_EQ(dev_.iCommand_r('0', &ret_), 0);
    EXPECT_EQ(std::string(ret_.ucData, ret_.ucData + ret_.uiDataLen), "MAIN 2.05");
    EXPECT_EQ(ret_.usSensor, 0x3045);
    ASSERT_EQ(dev_.iCommand_r('1', &ret_), 0);
    EXPECT_EQ(std::string(ret_.ucData, ret_.ucData + ret_.uiDataLen), "ALG 7.1");

    ASSERT_EQ(dev_.iCommand_m('1', &ret_), 0);
    ASSERT_EQ(dev_.iCommand_A(&ret_), 0);
    // After m '1', bits 0x30 of the machine state read 0x10.
    EXPECT_EQ(ret_.usMacState & 0x30, 0x10) << "test mode";

    ASSERT_EQ(dev_.iCommand_l(0, &ret_), 0);
    EXPECT_EQ(data(ret_), (Bytes{1, 2, 3, 4, 5}));
    ASSERT_EQ(dev_.iCommand_l(1, &ret_), 0);
    // Scenario log records are read by index. Index 1 is past the one record, and its reply is
    // four 0xFF bytes.
    EXPECT_EQ(data(ret_), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    ASSERT_EQ(dev_.iCommand_G(&ret_), 0);
    EXPECT_EQ(ret_.uiDataLen, 240u);

    const unsigned char one = 1;
    ASSERT_EQ(dev_.iCommand_Code('t', &one, 1, 5000, &ret_), 0);
    ASSERT_EQ(ret_.uiDataLen, 12u);
    std::uint32_t average = 0;
    // The average is the third 32-bit word of the 12-byte reply, read in host byte order.
    std::memcpy(&average, ret_.ucData + 8, 4);
    EXPECT_EQ(average, 97500u);
}

TEST_F(DriverSimTest, DenominationsAreReadAndWritten) {
    start();
    ASSERT_EQ(dev_.iCommand_Code('K', 50, &ret_), 0);
    // K lists the scenario's denominations as currency and value pairs. A W whose first pair is on
    // that list is kept and read back by P.
    EXPECT_EQ(data(ret_), (Bytes{0x27, 0x01, 0x37, 0x01, 0x13, 0x04}));
    unsigned char config[60] = {0x13, 0x04};
    ASSERT_EQ(dev_.iCommand_Code('W', config, 60, 50, &ret_), 0);
    EXPECT_EQ(ret_.cStatus, 's');
    ASSERT_EQ(dev_.iCommand_Code('P', 50, &ret_), 0);
    EXPECT_EQ(data(ret_), (Bytes{0x13, 0x04}));
    unsigned char wrong[60] = {0x23, 0x04};
    ASSERT_EQ(dev_.iCommand_Code('W', wrong, 60, 50, &ret_), 0);
    // A pair not on the list gets status 'w', and the refused pair comes back as the data.
    EXPECT_EQ(ret_.cStatus, 'w');
    EXPECT_EQ(data(ret_), (Bytes{0x23, 0x04}));
}

TEST_F(DriverSimTest, PartDriveOutOfRangeSendsNothing) {
    start();
    for (auto [part, action] : {std::pair{5, 0}, std::pair{0, 5}, std::pair{-1, 0}}) {
        // Parts above 4 or below 0, and actions above 4, return 1 without sending.
        EXPECT_EQ(dev_.iCommand_0(part, action, &ret_), 1);
        EXPECT_EQ(ret_.iResult, 1);
    }
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(DriverSimTest, ADepositWalksThroughXoffXonFetchAndDeposit) {
    sim::Scenario scenario;
    scenario.notes.push_back(sim::Note{});  // CNY 100, version A, length 155, facing 12
    sim::Note rejected;
    rejected.kind = sim::Note::Rejected;
    rejected.rejectCode = 0x45;
    scenario.notes.push_back(rejected);
    start(scenario);

    ASSERT_EQ(dev_.iCommand_V(&ret_), 0);
    // Low nibble 3 of the machine state after V.
    EXPECT_EQ(ret_.usMacState & 0x0F, 3) << "ready to receive";
    // The first wait returns 19 (XOFF) and the second 17 (XON), the control bytes the module sends
    // around taking the note.
    EXPECT_EQ(dev_.iWaitXonXoff(10000), 19);
    EXPECT_EQ(dev_.iWaitXonXoff(10000), 17);
    tRecogniseInfo info;
    // The 0x7E fill makes any field iCommand_Q fails to clear fail the comparisons.
    std::memset(&info, 0x7E, sizeof info);  // iCommand_Q clears what it is given
    ASSERT_EQ(dev_.iCommand_Q(&ret_, &info), 0);
    EXPECT_EQ(info.iKind, 1);
    EXPECT_EQ(info.ucAccepted, 1);
    EXPECT_STREQ(info.szDenomination, "CNY_100A");
    EXPECT_STREQ(info.szCurrency, "CNY");
    EXPECT_EQ(info.uiValue, 100u);
    EXPECT_EQ(info.uiLength, 155u);
    EXPECT_EQ(info.cPositionTag, 'P');
    EXPECT_STREQ(info.szPosition, "12");
    ASSERT_EQ(dev_.iCommand_M(&ret_), 0);
    EXPECT_EQ(sim_->notesDeposited(), 1);

    ASSERT_EQ(dev_.iCommand_V(&ret_), 0);
    EXPECT_EQ(dev_.iWaitXonXoff(10000), 19);
    EXPECT_EQ(dev_.iWaitXonXoff(10000), 17);
    ASSERT_EQ(dev_.iCommand_Q(&ret_, &info), 0);
    // For the rejected note, the scenario's reject code 0x45 appears in the low byte of the error
    // code.
    EXPECT_EQ(ret_.uiErrorCode, 0x0245u);
    EXPECT_EQ(info.ucAccepted, 0);
    EXPECT_EQ(info.cRejectTag, 'R');
    EXPECT_STREQ(info.szRejectCode, "45");
    ASSERT_EQ(dev_.iCommand_C(&ret_), 0);
    EXPECT_EQ(sim_->notesReturned(), 1);
    ASSERT_EQ(dev_.iCommand_E(&ret_), 0);

    // After E nothing is waiting, so Q answers error code 4 and the record kind 4.
    ASSERT_EQ(dev_.iCommand_Q(&ret_, &info), 0);
    EXPECT_EQ(ret_.uiErrorCode, 4u) << "nothing to fetch";
    EXPECT_EQ(info.iKind, 4);
}

TEST_F(DriverSimTest, ImagesByBlockAndInOneReply) {
    sim::Scenario scenario;
    scenario.images[1] = Bytes(4500);
    // A byte pattern that repeats only every 768 bytes, so joined blocks out of order would not
    // match.
    for (std::size_t i = 0; i < 4500; ++i) scenario.images[1][i] = static_cast<std::uint8_t>(i / 3);
    start(scenario);
    const Bytes& image = scenario.images[1];

    Bytes joined;
    // Blocks are asked for from 0 upward, with the block number as a raw byte after '1'. An empty
    // reply ends the image.
    for (unsigned char block = 0;; ++block) {
        ASSERT_EQ(dev_.iCommand_5('1', block, &ret_), 0);
        EXPECT_EQ(lastRequest().data, (Bytes{'1', block}));
        if (ret_.uiDataLen == 0) break;
        joined.insert(joined.end(), ret_.ucData, ret_.ucData + ret_.uiDataLen);
    }
    EXPECT_EQ(joined, image);

    std::vector<unsigned char> buffer(image.size() + 15);
    unsigned int count = 0;
    ASSERT_EQ(
        dev_.iCommand_5('1', &ret_, buffer.data(), static_cast<unsigned>(buffer.size()), count), 0);
    EXPECT_EQ(lastRequest().data, (Bytes{'1'}));
    EXPECT_EQ(ret_.cStatus, 's');
    ASSERT_EQ(count, image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));

    // A buffer one byte smaller than image + 15 fails with count 0 and iResult 1. The whole-image
    // form needs 15 bytes beyond the image.
    std::vector<unsigned char> small(image.size() + 14);
    EXPECT_EQ(dev_.iCommand_5('1', &ret_, small.data(), static_cast<unsigned>(small.size()), count),
              1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ret_.iResult, 1);

    // The form without a size assumes the largest reply the frame allows.
    std::vector<unsigned char> largest(OVR31Dev::kLongReplyMax);
    ASSERT_EQ(dev_.iCommand_5('1', &ret_, largest.data(), count), 0);
    EXPECT_EQ(count, image.size());
}

TEST_F(DriverSimTest, ABlockWhoseNumberIsNotEchoedIsAskedThreeTimes) {
    start();
    sim::Fault wrongBlock;
    wrongBlock.kind = sim::FaultKind::Payload;
    wrongBlock.count = 3;
    // The reply data starts with 6 while block 7 was asked for, and the fault covers all three
    // answers.
    wrongBlock.payload = sim::replyPayload('s', 0, 0, 0, Bytes{6, 1, 2, 3});
    sim_->addFault(wrongBlock);
    EXPECT_EQ(dev_.iCommand_5('0', 7, &ret_), 1);
    EXPECT_EQ(ret_.iResult, 1);
    // Exactly three requests, then the call gives up with 1.
    EXPECT_EQ(sim_->requests().size(), 3u);
}

TEST_F(DriverSimTest, SensorParametersAndTheirDefaults) {
    sim::Scenario scenario;
    scenario.cis = {300, 160, 800, 4, 700, 2};
    start(scenario);
    tCISPara para{};
    ASSERT_EQ(dev_.iCommand_6(&ret_, &para), 0);
    EXPECT_EQ(para.uiIL, 300u);
    EXPECT_EQ(para.uiIW, 160u);
    EXPECT_EQ(para.uiML, 800u);
    EXPECT_EQ(para.uiMN, 4u);
    EXPECT_EQ(para.uiTL, 700u);
    EXPECT_EQ(para.uiTN, 2u);

    sim::Fault refused;
    refused.kind = sim::FaultKind::Error;
    refused.code = 0x9000;
    sim_->addFault(refused);
    // An 'e' reply still returns 0. The parameters then hold the defaults, not the previous
    // reply's values.
    ASSERT_EQ(dev_.iCommand_6(&ret_, &para), 0);
    EXPECT_EQ(ret_.cStatus, 'e');
    EXPECT_EQ(ret_.uiErrorCode, 0x9000u);
    EXPECT_EQ(para.uiIL, 250u);
    EXPECT_EQ(para.uiIW, 150u);
    EXPECT_EQ(para.uiML, 750u);
    EXPECT_EQ(para.uiMN, 3u);
    EXPECT_EQ(para.uiTL, 750u);
    EXPECT_EQ(para.uiTN, 1u);
}

TEST_F(DriverSimTest, InjectedFaultsGiveTheirResults) {
    start();
    struct Case {
        const char* what;
        sim::FaultKind kind;
        int result;
    };
    const Case cases[] = {
        {"XOFF at the acknowledgement", sim::FaultKind::Xoff, 19},
        {"XON at the acknowledgement", sim::FaultKind::Xon, 17},
        {"bad checksum", sim::FaultKind::BadChecksum, 1},
        {"wrong command echo", sim::FaultKind::WrongEcho, 1},
    };
    for (const Case& c : cases) {
        sim::Fault fault;
        fault.kind = c.kind;
        sim_->addFault(fault);
        std::memset(&ret_, 0x5A, sizeof ret_);
        EXPECT_EQ(dev_.iCommand_A(&ret_), c.result) << c.what;
        EXPECT_EQ(ret_.iResult, c.result) << c.what;
        // The 0x5A fill came before the call, so cStatus 0 shows the driver clears the record when
        // an exchange fails.
        EXPECT_EQ(ret_.cStatus, 0) << c.what << ": the reply fields stay zero";
        EXPECT_EQ(dev_.iCommand_A(&ret_), 0) << c.what << ": the link works again";
    }
}

TEST_F(DriverSimTest, MalformedPayloadsAreFailures) {
    start();
    struct Case {
        const char* what;
        Bytes payload;
    };
    const Case cases[] = {
        {"shorter than the header", {'s', 0, 0, 0, 0, 0}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        sim::Fault fault;
        fault.kind = sim::FaultKind::Payload;
        fault.payload = c.payload;
        sim_->addFault(fault);
        EXPECT_EQ(dev_.iCommand_A(&ret_), 1) << c.what;
        EXPECT_EQ(ret_.cStatus, 0) << c.what;
    }
    // A 'Q' list longer than 30 notes, and one cut short.
    tRecogniseInfo info{};
    // Reply data that is too long a list, a list cut short, or a 'D' cut short makes iCommand_Q
    // return 1 with iKind 0.
    for (const Bytes& noteData : {Bytes{'M', 31}, Bytes{'M', 2, 1, 0x17}, Bytes{'D', 1, 0x17}}) {
        sim::Fault fault;
        fault.kind = sim::FaultKind::Payload;
        fault.payload = sim::replyPayload('s', 0, 0, 8, noteData);
        sim_->addFault(fault);
        EXPECT_EQ(dev_.iCommand_Q(&ret_, &info), 1);
        EXPECT_EQ(info.iKind, 0);
    }
}

TEST_F(DriverSimTest, TheBaudSwitchNeedsTheLinkReopened) {
    start();
    ASSERT_EQ(dev_.iCommand_s('1', &ret_), 0);
    // The module switches rate after its reply, so the test waits for that before reopening at
    // 115200.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return sim_->moduleBaud() == 115200; }));
    ASSERT_EQ(dev_.iOpenSerial(kPort, 115200), 0);
    EXPECT_EQ(sim_->lineBaud(), 115200u);
    EXPECT_EQ(dev_.iCommand_A(&ret_), 0);
    ASSERT_EQ(dev_.iCommand_s('0', &ret_), 0);
    ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
    EXPECT_EQ(dev_.iCommand_A(&ret_), 0);
}

TEST_F(DriverSimTest, RatesOutsideTheCommonEightOpenTheLineAtThatRate) {
    // Rates no standard setting offers. The line must be set to exactly that rate.
    for (const unsigned long rate : {250000ul, 14400ul, 31250ul}) {
        SCOPED_TRACE(rate);
        sim::Scenario scenario;
        scenario.baud = rate;  // bytes at any other rate are lost
        // The old simulator must go first, so its line is out of the device map before the new one
        // is added for the same port.
        sim_.reset();          // its line leaves the device map with it
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, rate), 0);
        EXPECT_EQ(sim_->lineBaud(), rate);
        EXPECT_EQ(dev_.iCommand_A(&ret_), 0);
        dev_.vCloseComm();
    }
}

TEST_F(DriverSimTest, FirmwareDownloadThroughTheBootLoader) {
    start();
    // R restarts the module into the boot loader, which answers at 115200.
    ASSERT_EQ(dev_.iCommand_R(&ret_), 0);
    ASSERT_EQ(dev_.iOpenSerial(kPort, 115200), 0);
    Bytes program(1500);
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<std::uint8_t>(i * 13);
    // Mode 0 carries the length as 4 bytes, low first: 1500 gives 0xDC, 0x05, 0, 0.
    const unsigned char length[4] = {static_cast<unsigned char>(program.size() & 0xFF),
                                     static_cast<unsigned char>(program.size() >> 8), 0, 0};
    ASSERT_EQ(dev_.iCommand_d(0, length, 4, &ret_), 0);
    EXPECT_EQ(ret_.cStatus, 's');
    // Mode 1 sends the program in pieces of at most 512 bytes: 512, 512 and 476. Mode 2 ends the
    // download.
    for (std::size_t at = 0; at < program.size(); at += 512) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(512, program.size() - at));
        ASSERT_EQ(dev_.iCommand_d(1, program.data() + at, n, &ret_), 0);
        EXPECT_EQ(ret_.cStatus, 's');
    }
    ASSERT_EQ(dev_.iCommand_d(2, nullptr, 0, &ret_), 0);
    EXPECT_EQ(ret_.cStatus, 's');
    EXPECT_EQ(sim_->firmware(), program);
    EXPECT_EQ(dev_.iCommand_d(3, nullptr, 0, &ret_), 0) << "other modes send nothing";
    ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
    EXPECT_EQ(dev_.iCommand_A(&ret_), 0);
}

// Runs `wait` on a second thread and stops it with iStopWait; returns the time from the
// iStopWait that released it to its return. A stop that comes before the wait has begun is
// not one the wait can see, so iStopWait is repeated until the wait ends.
std::chrono::microseconds stopLatency(OVR31Dev& dev, const std::function<int()>& wait,
                                      int& result) {
    // lastStop is set just before each iStopWait, so the latency counts from the stop that was in
    // effect when the wait returned.
    std::atomic<bool> done{false};
    Clock::time_point returned;
    std::thread waiter([&] {
        result = wait();
        returned = Clock::now();
        done = true;
    });
    Clock::time_point lastStop;
    kova::testsupport::waitUntil([&] {
        if (done) return true;
        lastStop = Clock::now();
        dev.iStopWait();
        return done.load();
    });
    waiter.join();
    return std::chrono::duration_cast<std::chrono::microseconds>(returned - lastStop);
}

TEST_F(DriverSimTest, StopWaitEndsAWaitForXonXoffWithinAbout50Ms) {
    start();
    int result = -1;
    const auto took = stopLatency(
        dev_, [&] { return dev_.iWaitXonXoff(60000); }, result);
    // A stopped wait returns 1. The bound is 500 ms, ten times the 50 in the name, to leave room
    // for a loaded machine.
    EXPECT_EQ(result, 1);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    std::printf("iStopWait released iWaitXonXoff after %lld us\n",
                static_cast<long long>(took.count()));
}

TEST_F(DriverSimTest, StopWaitEndsADownloadStartWaitingForTheBootLoader) {
    start();  // not in the boot loader: no DLE DC2 will come for 60 s
    int result = -1;
    // Mode 0 waits for the boot loader's start bytes. The stop must end that wait as well, with
    // iResult 1.
    const auto took = stopLatency(
        dev_, [&] { return dev_.iCommand_d(0, nullptr, 0, &ret_); }, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ret_.iResult, 1);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    std::printf("iStopWait released the download start after %lld us\n",
                static_cast<long long>(took.count()));
}

TEST_F(DriverSimTest, AStopEndsOnlyTheExchangeWaitingWhenItCame) {
    start();
    // Each round: a request the module leaves unanswered is stopped once it has reached the
    // module, and the command the same thread sends right after it must not be stopped too.
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = sim_->framesReceived();
        sim::Fault silent;
        silent.kind = sim::FaultKind::NoAck;
        silent.onCommand = 'T';
        // The fault leaves only a 'T' unanswered. The second command, E or A by round, gets a
        // normal reply.
        sim_->addFault(silent);
        int stopped = -1;
        int next = -1;
        tReturnData first{};
        tReturnData second{};
        std::thread worker([&] {
            stopped = dev_.iCommand_T(&first);
            next = round % 2 ? dev_.iCommand_E(&second) : dev_.iCommand_A(&second);
        });
        // The stop comes only once the 'T' frame has reached the module, so it hits the exchange
        // that is waiting. arrived is checked after join, so the worker never outlives the round.
        const bool arrived = sim_->waitFrames(before + 1, std::chrono::seconds(5));
        dev_.iStopWait();
        worker.join();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(stopped, 1);
        ASSERT_EQ(next, 0) << "the command after the stopped one was stopped too";
        EXPECT_EQ(second.cStatus, 's');
    }
}

}  // namespace
