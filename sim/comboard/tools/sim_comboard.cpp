// sim-comboard: the comboard simulator for people and demos. Publishes a pseudo-terminal as comN
// and plays the board until SIGINT or SIGTERM; commands on standard input send frames and inject
// faults. Not used by the tests, which run the ComboardDevice library in-process.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "kova/arguments.h"
#include "kova/sim/comboard_device.h"
#include "kova/sim/pty_line.h"

namespace {

constexpr const char* kUsage =
    "usage: sim-comboard --port N [--root DIR] [--channels 12|10|8] [--script FILE]\n"
    "  --port N         publish the line as comN (\\\\.\\COMn) in the device map\n"
    "  --root DIR       system root holding the device map (default: $KOVA_ROOT or the default)\n"
    "  --channels C     device channels of the board (12, 10 or 8; default 12)\n"
    "  --script FILE    scripted channels: lines \"CHANNEL REQUEST-HEX REPLY-HEX\"\n"
    "commands on standard input:\n"
    "  send CHANNEL HEX   send a frame on a channel     raw HEX   send bytes as they are\n"
    "  fault NAME         badcheck, badlength, noetx, stray, noack, silence, channel13\n"
    "  clear              end noack and silence\n";

// The board options plus the path given by --script, empty when none.
struct Settings {
    kova::sim::ComboardOptions board;
    std::string script;
};

// Every option takes a value; a missing value or an unknown option returns nullopt, and main
// prints the usage.
std::optional<Settings> parseArguments(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) return std::nullopt;
        // Skips the value just consumed.
        ++i;
        if (arg == "--port") {
            const auto n = kova::args::parseInteger(value, 1, 255);
            if (!n) return std::nullopt;
            s.board.port = static_cast<int>(*n);
        } else if (arg == "--channels") {
            const auto n = kova::args::parseInteger(value, 8, 12);
            // The range 8 to 12 still admits 9 and 11, hence the explicit check.
            if (!n || (*n != 8 && *n != 10 && *n != 12)) return std::nullopt;
            s.board.channels = static_cast<int>(*n);
        } else if (arg == "--root") {
            ::setenv("KOVA_ROOT", value, 1);
        } else if (arg == "--script") {
            s.script = value;
        } else {
            return std::nullopt;
        }
    }
    // --port only accepts 1 to 255, so a port still 0 here is the ComboardOptions value, taken to
    // mean --port was not given.
    if (s.board.port == 0) return std::nullopt;
    return s;
}

// One command line; false with a message when it is not understood.
bool runCommand(kova::sim::ComboardDevice& device, const std::string& line) {
    // Names accepted after "fault", as listed in kUsage.
    static const std::map<std::string, kova::sim::BoardFault> faults = {
        {"badcheck", kova::sim::BoardFault::BadCheck},
        {"badlength", kova::sim::BoardFault::BadLength},
        {"noetx", kova::sim::BoardFault::MissingEtx},
        {"stray", kova::sim::BoardFault::StrayBytes},
        {"noack", kova::sim::BoardFault::NoAck},
        {"silence", kova::sim::BoardFault::Silence},
        {"channel13", kova::sim::BoardFault::Channel13}};
    std::istringstream in(line);
    std::string word, rest;
    // A blank line is not an error.
    if (!(in >> word)) return true;
    if (word == "clear") {
        device.clearFaults();
        return true;
    }
    if (word == "fault") {
        in >> rest;
        const auto found = faults.find(rest);
        if (found == faults.end()) return false;
        device.injectFault(found->second);
        return true;
    }
    int channel = 0;
    // Only "send" reads a channel; "raw" keeps channel 0, which passes the range check below.
    if (word == "send" && !(in >> channel)) return false;
    if (word != "send" && word != "raw") return false;
    // The rest of the line is the hex, so it may be written with spaces.
    std::getline(in, rest);
    bool ok = false;
    const auto bytes = kova::sim::parseHexBytes(rest, &ok);
    if (!ok || bytes.empty() || channel < 0 || channel > 35) return false;
    // 248 payload bytes plus the frame's 7 give 255, the most a one-byte length can hold.
    if (word == "send" && bytes.size() > 248) return false;
    if (word == "send")
        device.sendFrame(channel, bytes);
    else
        device.sendRaw(bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = parseArguments(argc, argv);
    if (!settings) {
        std::cerr << kUsage;
        return 2;
    }
    // Called before the device is built, so the device thread starts with the changed signal mask.
    const int signals = kova::sim::blockStopSignals();
    try {
        kova::sim::ComboardDevice device(settings->board);
        std::string error;
        // Loaded after the thread started, so frames that arrive before this point are answered
        // without the script.
        if (!settings->script.empty() && !device.loadScript(settings->script, &error)) {
            std::cerr << "sim-comboard: " << error << "\n";
            return 2;
        }
        std::printf("sim-comboard: COM%d -> %s, %d channels\n", device.port(),
                    device.linePath().c_str(), settings->board.channels);
        // Flushed so a reader on a pipe sees the line at once.
        std::fflush(stdout);
        kova::sim::serveUntilStopped(signals, true,
                                     [&](const std::string& line) {
                                         // A bad command is reported and the session goes on.
                                         if (!runCommand(device, line))
                                             std::cerr << "sim-comboard: not understood: " << line
                                                       << "\n";
                                     },
                                     0, {});
        // The device is still alive here, after serving has stopped.
        std::printf("sim-comboard: received %zu frames, %zu bad bytes\n", device.frameCount(),
                    device.badBytes());
    } catch (const std::exception& e) {
        std::cerr << "sim-comboard: " << e.what() << "\n";
        // Errors building or running the device return 1, apart from the 2 for bad arguments or a
        // bad script.
        return 1;
    }
    return 0;
}
