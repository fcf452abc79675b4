// vr31-cli: one module command from the console, for technicians and scripts.
//   vr31-cli [--com N [--baud B] | --usb] [--json] COMMAND [ARGS...]
// Without a link option the link comes from Setting.ini beside this program. Prints the decoded
// reply (or one JSON object with --json); exits 0 when iResult is 0, 1 otherwise, 2 on a usage
// error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Output.h"
#include "Transfers.h"
#include "kova/arguments.h"
#include "vr31driver/OVR31Dev.h"

using vr31cli::LinkChoice;
using vr31cli::Report;

namespace {

// Turns the command line into one module call and reports it. parse fills Options, and fileProblem
// checks a named file before any link is opened. main opens the link chosen by LinkChoice, and run
// sends the words to one OVR31Dev method that fills a Report. The link is closed before that
// Report is printed as text, or as one JSON object with --json. The usage text below is printed
// for every usage error, which exits 2.
const char* const kUsage =
    "usage: vr31-cli [--com N [--baud B] | --usb] [--json] COMMAND [ARGS...]\n"
    "commands:\n"
    "  T A V E Q M C G R F 6     commands without data\n"
    "  J|m|r|s|B|4 CHAR          commands with one character\n"
    "  0 PART ACTION             drive a part (0-4) with an action (0-4)\n"
    "  5 CHANNEL [BLOCK]         one image block, or the whole image in one reply\n"
    "  l RECORD                  one log record\n"
    "  code X [HEXDATA] [--timeout MS]   any command\n"
    "  wait MS                   wait for XON or XOFF (exit 0 when one came)\n"
    "  download FILE             firmware download (.s S-records, else a boot image)\n"
    "  logs FILE                 upload the module log into FILE\n";

// Every usage error ends here: the text goes to stderr and 2 becomes the exit code, so stdout only
// ever carries a reply.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The default upper bound of number(): the largest 32-bit unsigned value.
constexpr std::int64_t kU32 = 0xFFFFFFFFll;

// A decimal or 0x hexadecimal number in [min, max]; anything else (a sign, a value that would
// wrap around) is a usage error.
bool number(const std::string& text, unsigned long& value, std::int64_t max = kU32,
            std::int64_t min = 0) {
    // parseInteger gives no value for text outside [min, max], and value is written only on
    // success, so a failed call leaves it as it was.
    const auto parsed = kova::args::parseInteger(text, min, max, true);
    if (parsed) value = static_cast<unsigned long>(*parsed);
    return parsed.has_value();
}

// Appends one byte per two hex digits: "0A1F" gives 0x0A, 0x1F, while an odd length or a bad pair
// fails. An empty text succeeds with nothing appended, so code then falls back to its form without
// data.
bool hexData(const std::string& text, std::vector<unsigned char>& out) {
    if (text.size() % 2) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned long v = 0;
        // Each pair is read through number() with an 0x prefix and a bound of 0xFF.
        if (!number("0x" + text.substr(i, 2), v, 0xFF)) return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// What is wrong with the file a command names, before the module is touched: the file to
// download must be readable, the file for the log writable. Empty when nothing is.
std::string fileProblem(const std::vector<std::string>& words) {
    // Only the exact two-word forms are checked here; any other shape is left for run to reject as
    // a usage error.
    if (words.size() != 2) return {};
    std::string problem;
    if (words[0] == "download")
        problem = kova::args::readProblem(words[1]);
    else if (words[0] == "logs")
        problem = kova::args::writeProblem(words[1]);
    // The file name is put in front so that the message says which file failed.
    return problem.empty() ? problem : "cannot use " + words[1] + ": " + problem;
}

// timeoutMs defaults to 3000 and is read only by the code command, though --timeout is accepted
// with any command.
struct Options {
    LinkChoice link;
    bool json = false;
    unsigned long timeoutMs = 3000;
    std::vector<std::string> words;  // the command and its arguments
};

bool parse(int argc, char** argv, Options& o) {
    bool baudGiven = false;
    // Options may stand anywhere among the words, as in "code X --timeout 500"; any other
    // argument, including "-5" or a lone "--", becomes a word.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long v = 0;
        const bool hasValue = i + 1 < argc;
        // An option whose value is missing or out of range does not match here and falls to the
        // "--" branch below, so it becomes a usage error, not a word. Ports run from 1 to 255, and
        // a later --com or --usb overrides an earlier one.
        if (arg == "--com" && hasValue && number(argv[i + 1], v, 255, 1)) {
            o.link.kind = LinkChoice::Com;
            o.link.port = static_cast<int>(v);
            ++i;
        } else if (arg == "--baud" && hasValue && number(argv[i + 1], v, kU32, 1)) {
            o.link.baud = v;
            baudGiven = true;
            ++i;
        } else if (arg == "--usb") {
            o.link.kind = LinkChoice::Usb;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--timeout" && hasValue && number(argv[i + 1], v)) {
            o.timeoutMs = v;
            ++i;
        } else if (arg == "--help" || arg == "-h") {
            return false;
        } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            return false;
        } else {
            o.words.push_back(arg);
        }
    }
    // --baud is only accepted together with --com, so --usb or no link option with --baud is a
    // usage error; an empty command is one too.
    if (baudGiven && o.link.kind != LinkChoice::Com) return false;
    return !o.words.empty();
}

// Runs the command named by the words; false for a usage error.
bool run(OVR31Dev& dev, const Options& o, Report& report) {
    // Needs at least one word, which parse guarantees; args counts the words after the command.
    const std::string& cmd = o.words[0];
    const std::size_t args = o.words.size() - 1;
    // arg(i) returns a copy of the word, so arg(1)[0] is the first character of that copy.
    const auto arg = [&](std::size_t i) { return o.words[i]; };
    report.command = cmd;
    tReturnData& ret = report.ret;

    // Commands that only fill tReturnData are sent through member-pointer tables built once. Q and
    // 6 are kept out of them because they also fill extra parts of the Report.
    static const std::map<std::string, int (OVR31Dev::*)(tReturnData*)> kPlain{
        {"T", &OVR31Dev::iCommand_T}, {"A", &OVR31Dev::iCommand_A}, {"V", &OVR31Dev::iCommand_V},
        {"E", &OVR31Dev::iCommand_E}, {"M", &OVR31Dev::iCommand_M}, {"C", &OVR31Dev::iCommand_C},
        {"G", &OVR31Dev::iCommand_G}, {"R", &OVR31Dev::iCommand_R}, {"F", &OVR31Dev::iCommand_F}};
    static const std::map<std::string, int (OVR31Dev::*)(char, tReturnData*)> kOneChar{
        {"J", &OVR31Dev::iCommand_J}, {"m", &OVR31Dev::iCommand_m}, {"r", &OVR31Dev::iCommand_r},
        {"s", &OVR31Dev::iCommand_s}, {"B", &OVR31Dev::iCommand_B}, {"4", &OVR31Dev::iCommand_4}};

    unsigned long a = 0, b = 0;
    // A table match with the wrong number of arguments falls through to the final else and becomes
    // a usage error. Each branch checks its own shape, so "5 A" and "5 A 7" pick different forms.
    if (auto it = kPlain.find(cmd); it != kPlain.end() && args == 0) {
        (dev.*(it->second))(&ret);
    } else if (auto one = kOneChar.find(cmd);
               one != kOneChar.end() && args == 1 && arg(1).size() == 1) {
        (dev.*(one->second))(arg(1)[0], &ret);
    } else if (cmd == "Q" && args == 0) {
        report.info.emplace();
        dev.iCommand_Q(&ret, &*report.info);
    } else if (cmd == "6" && args == 0) {
        report.cis.emplace();
        dev.iCommand_6(&ret, &*report.cis);
    } else if (cmd == "0" && args == 2 && number(arg(1), a, INT32_MAX) &&
               number(arg(2), b, INT32_MAX)) {
        dev.iCommand_0(static_cast<int>(a), static_cast<int>(b), &ret);
    } else if (cmd == "5" && args == 2 && arg(1).size() == 1 && number(arg(2), b, 255)) {
        dev.iCommand_5(arg(1)[0], static_cast<unsigned char>(b), &ret);
    } else if (cmd == "5" && args == 1 && arg(1).size() == 1) {
        // The whole image is received into a buffer of kLongReplyMax bytes. Only the count bytes
        // the call reports are kept, and no image is set when the call does not return 0.
        std::vector<unsigned char> buffer(OVR31Dev::kLongReplyMax);
        unsigned int count = 0;
        if (dev.iCommand_5(arg(1)[0], &ret, buffer.data(), static_cast<unsigned>(buffer.size()),
                           count) == 0)
            report.image.emplace(buffer.begin(), buffer.begin() + count);
    } else if (cmd == "l" && args == 1 && number(arg(1), a)) {
        dev.iCommand_l(static_cast<unsigned>(a), &ret);
    } else if (cmd == "code" && (args == 1 || args == 2) && arg(1).size() == 1) {
        std::vector<unsigned char> data;
        // Bad hex is a usage error even though the link is already open by this point.
        if (args == 2 && !hexData(arg(2), data)) return false;
        // Putting the code character in the command text lets the printed report tell which code
        // was sent.
        report.command = "code " + arg(1);
        const auto timeout = static_cast<unsigned>(o.timeoutMs);
        if (data.empty())
            dev.iCommand_Code(arg(1)[0], timeout, &ret);
        else
            dev.iCommand_Code(arg(1)[0], data.data(), static_cast<unsigned>(data.size()), timeout,
                              &ret);
    } else if (cmd == "wait" && args == 1 && number(arg(1), a)) {
        // The wait result goes into iResult, and main reads it with its own exit rule.
        ret.iResult = dev.iWaitXonXoff(static_cast<unsigned>(a));
    } else if (cmd == "download" && args == 1) {
        // The transfer helpers build the whole Report, which replaces the command set above.
        report = vr31cli::download(dev, o.link, arg(1));
    } else if (cmd == "logs" && args == 1) {
        report = vr31cli::uploadLogs(dev, o.link, arg(1));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage();
    // A file problem is reported before the link is opened: exit 1, with nothing on stdout.
    if (const std::string problem = fileProblem(options.words); !problem.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", problem.c_str());
        return 1;
    }
    OVR31Dev dev;
    if (options.words[0] == "download" && options.link.kind == LinkChoice::Usb) {
        // Refused before the link is opened: a USB device is not even touched.
        const Report refused = vr31cli::refuseUsbDownload();
        if (options.json) std::fputs(vr31cli::jsonText(refused).c_str(), stdout);
        return 1;
    }
    // A failure to open still yields one JSON object with iResult 1, so a script using --json
    // always gets an object.
    if (options.link.open(dev) != 0) {
        std::fprintf(stderr, "vr31-cli: the link to the module cannot be opened\n");
        Report failed;
        failed.command = options.words[0];
        failed.ret.iResult = 1;
        if (options.json) std::fputs(vr31cli::jsonText(failed).c_str(), stdout);
        return 1;
    }
    Report report;
    const bool known = run(dev, options, report);
    // The link is closed before any output, and also when run found a usage error.
    dev.vCloseComm();
    if (!known) return usage();
    std::fputs((options.json ? vr31cli::jsonText(report) : vr31cli::humanText(report)).c_str(),
               stdout);
    const bool waited = options.words[0] == "wait";
    // wait exits 0 only for the results 17 and 19, the XON or XOFF cases of the usage text, so
    // here an iResult of 0 exits 1.
    if (waited) return report.ret.iResult == 17 || report.ret.iResult == 19 ? 0 : 1;
    return report.ret.iResult == 0 ? 0 : 1;
}
