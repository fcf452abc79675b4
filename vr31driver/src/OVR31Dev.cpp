// The exported driver class: each method is one module command over the process-wide link,
// its reply unpacked into the caller's records.
#include "vr31driver/OVR31Dev.h"

#include <array>
#include <chrono>
#include <cstring>

#include "commands/Currency.h"
#include "commands/ReplyDecoder.h"
#include "link/Message.h"
#include "link/OModuleLink.h"

using kova::vr31::kFail;
using kova::vr31::kOk;
using kova::vr31::OModuleLink;
using kova::vr31::Request;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::span<const std::uint8_t>;

constexpr unsigned int kShortTimeoutMs = 2000;
constexpr unsigned int kMediumTimeoutMs = 3000;
constexpr unsigned int kLongTimeoutMs = 5000;
constexpr unsigned int kVeryLongTimeoutMs = 10000;
constexpr unsigned int kDownloadWaitMs = 60000;
constexpr unsigned int kDownloadBlockMs = 1000;
constexpr int kDownloadTries = 3;
constexpr int kBlockTries = 3;

unsigned int millisSince(Clock::time_point start) {
    return static_cast<unsigned int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

Request request(char command, Bytes data, unsigned int timeoutMs) {
    return Request{static_cast<std::uint8_t>(command), data, timeoutMs,
                   kova::vr31::FrameTime::now()};
}

// The generic command: one short exchange, its time and its reply header and data.
int runCommand(char command, Bytes data, unsigned int timeoutMs, tReturnData* ret) {
    // A null record makes the call fail before any exchange. Otherwise the record is zeroed first,
    // so after a failed exchange only uiUseTime and iResult hold values.
    if (!ret) return kFail;
    std::memset(ret, 0, sizeof *ret);
    // Short replies are received into this stack buffer, and count tells how many bytes of it the
    // link filled.
    std::array<std::uint8_t, kova::vr31::kMaxShortReplyFrame> payload;
    std::size_t count = 0;
    const auto start = Clock::now();
    int result = OModuleLink::process().exchange(request(command, data, timeoutMs), payload, count);
    // The time covers the whole exchange, including the wait for the reply, and is recorded
    // whether or not the exchange succeeded.
    ret->uiUseTime = millisSince(start);
    // A payload shorter than its header is no reply: a failure, with the fields left zero.
    if (result == kOk && !kova::vr31::unpackReply(std::span(payload.data(), count), *ret))
        result = kFail;
    ret->iResult = result;
    return result;
}

// The span points at a local byte, which stays valid because the inner call finishes before this
// one returns.
int runCommand(char command, char argument, unsigned int timeoutMs, tReturnData* ret) {
    const auto byte = static_cast<std::uint8_t>(argument);
    return runCommand(command, Bytes(&byte, 1), timeoutMs, ret);
}

// Rejection path for bad arguments. No exchange is made, and the record, if given, is zeroed and
// marked failed, so iResult matches the return value.
int fail(tReturnData* ret) {
    if (ret) {
        std::memset(ret, 0, sizeof *ret);
        ret->iResult = kFail;
    }
    return kFail;
}

}  // namespace

OVR31Dev::OVR31Dev() = default;
// Copy and assignment carry nothing over. Every method here that uses the link goes through
// OModuleLink::process(), so all instances, copies included, drive the same link.
OVR31Dev::OVR31Dev(const OVR31Dev&) {}
OVR31Dev& OVR31Dev::operator=(const OVR31Dev&) {
    return *this;
}
OVR31Dev::~OVR31Dev() = default;

// ---- The link ---------------------------------------------------------------------------

int OVR31Dev::iOpenComm() {
    return OModuleLink::process().open(0, 0);
}
int OVR31Dev::iOpneComm(int kind) {
    return OModuleLink::process().open(kind, 0);
}
int OVR31Dev::iOpenComm(int kind, unsigned long baud) {
    return OModuleLink::process().open(kind, baud);
}

// Parity outside 0..2 is refused before the link is touched, and an accepted value is passed on as
// one byte.
int OVR31Dev::iOpenSerial(int port, unsigned long baud, int parity) {
    if (parity < 0 || parity > 2) return kFail;
    return OModuleLink::process().openSerial(
        kova::vr31::SerialSettings{port, baud, static_cast<std::uint8_t>(parity)});
}

void OVR31Dev::vCloseComm() {
    OModuleLink::process().close();
}

int OVR31Dev::iWaitXonXoff(unsigned int timeoutMs) {
    return OModuleLink::process().waitXonXoff(timeoutMs);
}

int OVR31Dev::iLinkKind() const {
    return OModuleLink::process().kind();
}

// Reports 0 whatever stopWait does.
int OVR31Dev::iStopWait() {
    OModuleLink::process().stopWait();
    return 0;
}

void OVR31Dev::vSetMessageHandler(tMessageHandler handler, void* context) {
    kova::vr31::setMessageHandler(handler, context);
}

// ---- Commands without data or with one character ----------------------------------------

int OVR31Dev::iCommand_T(tReturnData* ret) {
    // The no-data commands differ only in letter and timeout: 10000 ms here and for 'R' and 'F',
    // 5000 ms for 'E', 'M', 'C' and 'G', and 2000 ms for 'A' and 'V'.
    return runCommand('T', Bytes{}, kVeryLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_A(tReturnData* ret) {
    return runCommand('A', Bytes{}, kShortTimeoutMs, ret);
}
int OVR31Dev::iCommand_V(tReturnData* ret) {
    return runCommand('V', Bytes{}, kShortTimeoutMs, ret);
}
int OVR31Dev::iCommand_E(tReturnData* ret) {
    return runCommand('E', Bytes{}, kLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_M(tReturnData* ret) {
    return runCommand('M', Bytes{}, kLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_C(tReturnData* ret) {
    return runCommand('C', Bytes{}, kLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_G(tReturnData* ret) {
    return runCommand('G', Bytes{}, kLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_R(tReturnData* ret) {
    return runCommand('R', Bytes{}, kVeryLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_F(tReturnData* ret) {
    return runCommand('F', Bytes{}, kVeryLongTimeoutMs, ret);
}

// Single-character commands send their argument as the only data byte. For example,
// iCommand_m('1', ret) sends command 'm' with data {'1'}.
int OVR31Dev::iCommand_J(char which, tReturnData* ret) {
    return runCommand('J', which, kShortTimeoutMs, ret);
}
int OVR31Dev::iCommand_m(char mode, tReturnData* ret) {
    return runCommand('m', mode, kMediumTimeoutMs, ret);
}
int OVR31Dev::iCommand_r(char which, tReturnData* ret) {
    return runCommand('r', which, kMediumTimeoutMs, ret);
}
int OVR31Dev::iCommand_s(char rate, tReturnData* ret) {
    return runCommand('s', rate, kMediumTimeoutMs, ret);
}
int OVR31Dev::iCommand_B(char where, tReturnData* ret) {
    return runCommand('B', where, kVeryLongTimeoutMs, ret);
}
int OVR31Dev::iCommand_4(char action, tReturnData* ret) {
    return runCommand('4', action, kLongTimeoutMs, ret);
}

// ---- Commands with their own data --------------------------------------------------------

int OVR31Dev::iCommand_0(int part, int action, tReturnData* ret) {
    // Both part and action index these tables and must lie in 0..4. Actions 1 and 3 both send '1',
    // and actions 0 and 4 both send '0'.
    static constexpr const char* kParts[] = {"00", "01", "02", "03", "10"};
    static constexpr char kActions[] = {'0', '1', '2', '1', '0'};
    if (part < 0 || part > 4 || action < 0 || action > 4) return fail(ret);
    // The data is four bytes: the two part digits, a comma and the action character. Part 4 with
    // action 2 sends "10,2".
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(kParts[part][0]),
                                  static_cast<std::uint8_t>(kParts[part][1]), ',',
                                  static_cast<std::uint8_t>(kActions[action])};
    return runCommand('0', Bytes(data), kLongTimeoutMs, ret);
}

int OVR31Dev::iCommand_l(unsigned int record, tReturnData* ret) {
    // The record number goes out as three bytes, high byte first, and bits above 23 are dropped.
    // For example, 70000 (0x011170) is sent as 0x01, 0x11, 0x70.
    const std::uint8_t data[3] = {static_cast<std::uint8_t>(record >> 16),
                                  static_cast<std::uint8_t>(record >> 8),
                                  static_cast<std::uint8_t>(record)};
    return runCommand('l', Bytes(data), kMediumTimeoutMs, ret);
}

int OVR31Dev::iCommand_Code(char command, unsigned int timeoutMs, tReturnData* ret) {
    return runCommand(command, Bytes{}, timeoutMs, ret);
}

int OVR31Dev::iCommand_Code(char command, const unsigned char* data, unsigned int count,
                            unsigned int timeoutMs, tReturnData* ret) {
    // A null pointer is accepted only with a zero count, which sends the command with no data.
    if (!data && count) return fail(ret);
    return runCommand(command, Bytes(data, count), timeoutMs, ret);
}

// ---- Replies with their own unpacking ------------------------------------------------------

int OVR31Dev::iCommand_Q(tReturnData* ret, tRecogniseInfo* info) {
    // The info record is zeroed before the exchange, so it stays zero on every failure path,
    // including the early return after a failed exchange.
    if (!info) return fail(ret);
    std::memset(info, 0, sizeof *info);
    const int result = runCommand('Q', Bytes{}, kMediumTimeoutMs, ret);
    if (result != kOk) return result;
    // Decodes the reply data that runCommand left in ret. On malformed data, partly filled fields
    // are wiped again and both the return value and iResult become kFail, while the reply header
    // stays in ret.
    if (!kova::vr31::decodeNoteInfo(std::span(ret->ucData, ret->uiDataLen), *info)) {
        std::memset(info, 0, sizeof *info);
        ret->iResult = kFail;
        return kFail;
    }
    return kOk;
}

int OVR31Dev::iCommand_6(tReturnData* ret, tCISPara* para) {
    if (!para) return fail(ret);
    std::memset(para, 0, sizeof *para);
    int result = runCommand('6', Bytes{}, kMediumTimeoutMs, ret);
    // Only a successful exchange with status 's' is decoded; unpackHeader lowercases the status,
    // so 'S' counts too. A decode failure turns both results into kFail.
    if (result == kOk && ret->cStatus == 's') {
        if (kova::vr31::decodeCisPara(std::span(ret->ucData, ret->uiDataLen), *para)) return kOk;
        result = ret->iResult = kFail;
    }
    *para = kova::vr31::defaultCisPara();
    return result;
}

int OVR31Dev::iCommand_5(char channel, unsigned char block, tReturnData* ret) {
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(channel), block};
    // Makes up to kBlockTries exchanges. kFail stops at once, while any other result whose data
    // does not begin with the requested block number causes a resend.
    for (int attempt = 0; attempt < kBlockTries; ++attempt) {
        const int result = runCommand('5', Bytes(data), kMediumTimeoutMs, ret);
        if (result == kFail) return result;
        if (ret->uiDataLen > 0 && ret->ucData[0] == block) {
            // The echoed block byte is dropped: the data shifts left by one, the length shrinks
            // and the freed last byte is zeroed. Data {7, a, b} for block 7 becomes {a, b, 0} with
            // uiDataLen 2.
            std::memmove(ret->ucData, ret->ucData + 1, ret->uiDataLen - 1);
            ret->ucData[--ret->uiDataLen] = 0;
            return result;
        }
    }
    // After three replies without the right echo, ret keeps the last reply's fields but is marked
    // failed.
    ret->iResult = kFail;
    return kFail;
}

int OVR31Dev::iCommand_5(char channel, tReturnData* ret, unsigned char* buffer,
                         unsigned int bufferSize, unsigned int& count) {
    // count is cleared first so that it is defined on every return, including argument failures.
    count = 0;
    if (!ret || !buffer) return fail(ret);
    std::memset(ret, 0, sizeof *ret);
    const auto byte = static_cast<std::uint8_t>(channel);
    std::size_t payload = 0;
    const auto start = Clock::now();
    // The whole long reply, header included, is written straight into the caller's buffer, up to
    // bufferSize bytes, and payload gets the received length.
    int result = OModuleLink::process().exchangeLong(
        request('5', Bytes(&byte, 1), kVeryLongTimeoutMs), std::span(buffer, bufferSize), payload);
    ret->uiUseTime = millisSince(start);
    // A payload shorter than the header counts as a failure and leaves count at 0.
    if (result == kOk && payload < kova::vr31::kReplyHeader) result = kFail;
    if (result == kOk) {
        kova::vr31::unpackHeader(std::span(buffer, kova::vr31::kReplyHeader), *ret);
        count = static_cast<unsigned int>(payload - kova::vr31::kReplyHeader);
        // The header is unpacked first, then the data slides down over it, using memmove because
        // the ranges overlap. A 107-byte payload gives count 100, stored from buffer[0].
        std::memmove(buffer, buffer + kova::vr31::kReplyHeader, count);
    }
    ret->iResult = result;
    return result;
}

int OVR31Dev::iCommand_5(char channel, tReturnData* ret, unsigned char* buffer,
                         unsigned int& count) {
    // The caller's buffer must hold at least kLongReplyMax bytes.
    return iCommand_5(channel, ret, buffer, kLongReplyMax, count);
}

int OVR31Dev::iCommand_d(unsigned char mode, const unsigned char* data, unsigned int count,
                         tReturnData* ret) {
    // Bad pointers fail before any exchange; otherwise ret is zeroed so that unset fields read as
    // 0.
    if (!ret || (!data && count)) return fail(ret);
    std::memset(ret, 0, sizeof *ret);
    std::uint8_t command = 0;
    unsigned int timeoutMs = kDownloadWaitMs;
    int tries = kDownloadTries;
    Bytes body(data, count);
    // The mode picks the command code, tries and wait. Mode 0 makes one try with the long wait,
    // mode 1 retries with the short block wait, and mode 2 sends no data and retries with the long
    // wait.
    switch (mode) {
        case 0:
            command = 0x1E, tries = 1;
            break;
        case 1:
            command = 0x1C, timeoutMs = kDownloadBlockMs;
            break;
        case 2:
            command = 0x1D, body = Bytes{};
            break;
        default:
            // Any other mode returns kOk at once, with ret left zeroed and nothing sent.
            return kOk;
    }
    std::array<std::uint8_t, 512> answer;
    std::size_t answered = 0;
    int result = kFail;
    const auto start = Clock::now();
    // Tries stop at the first answer that starts with 's' and did not return kFail. Otherwise the
    // last try's result and answer are kept.
    for (int attempt = 0; attempt < tries; ++attempt) {
        result = OModuleLink::process().exchangeDownload(
            Request{command, body, timeoutMs, kova::vr31::FrameTime::now()}, answer, answered);
        if (result != kFail && answered > 0 && answer[0] == 's') break;
    }
    // The time spans all attempts, not just the last one.
    ret->uiUseTime = millisSince(start);
    if (result == kOk && answered < 3) result = kFail;  // too short to carry status and code
    // The state words are filled only when the answer holds the full 7-byte header. With 3 to 6
    // bytes, only the status and error code are set.
    if (result == kOk) kova::vr31::unpackHeader(std::span(answer.data(), answered), *ret);
    ret->iResult = result;
    return result;
}

// ---- Denomination helpers ------------------------------------------------------------------

int OVR31Dev::iGetCashDeno(const unsigned char* pair, char* text) {
    // pair[0] is the currency byte and pair[1] the value byte. At most sizeof szDenomination
    // characters are written, with no terminator added.
    kova::vr31::denominationText(pair[0], pair[1],
                                 std::span(text, sizeof(tRecogniseInfo::szDenomination)));
    return 0;
}

int OVR31Dev::iGetCashNation(unsigned char currency, char* text) {
    const auto code = kova::vr31::currencyCode(currency);
    // Copies only the code's characters, with no terminator. A currency byte of 181 or more copies
    // nothing.
    std::memcpy(text, code.data(), code.size());
    return 0;
}

// The face value is both stored in value and returned.
unsigned int OVR31Dev::uiGetCashValuta(unsigned char valueByte, unsigned int& value) {
    value = kova::vr31::faceValue(valueByte);
    return value;
}
