// sim-echo: the echo device for people and demos. Publishes a pseudo-terminal as comN in the
// device map and echoes what it receives until SIGINT or SIGTERM. Not used by the tests, which
// run the EchoDevice library in-process.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kova/arguments.h"
#include "kova/sim/echo_device.h"
#include "kova/sim/pty_line.h"

namespace {

// Printed to standard error whenever parseArguments rejects the command line, after which main
// exits with code 2.
constexpr const char* kUsage =
    "usage: sim-echo --port N [--root DIR] [--delay MS] [--piece BYTES] [--gap MS] [--silent]\n"
    "                [--unasked HEX [--every MS]] [--stdin]\n"
    "  --port N       publish the line as comN (\\\\.\\COMn) in the device map\n"

    "  --root DIR     system root holding the device map (default: $KOVA_ROOT or the default)\n"
    "  --delay MS     echo each block after MS milliseconds\n"
    "  --piece BYTES  echo in pieces of BYTES bytes, --gap MS apart\n"
    "  --silent       receive without echoing\n"
    "  --unasked HEX  send these bytes unasked (once, or every MS milliseconds with --every)\n"
    "  --stdin        send each line read from standard input (hex bytes) unasked\n";

// Whitespace anywhere is dropped first, then the rest must be an even count of hex digits read two
// at a time: "0a 1B" gives {0x0A, 0x1B}, while "0a1" or "0g" give nullopt. Text with no digits
// gives an empty vector, which callers that need bytes must reject themselves.
std::optional<std::vector<std::uint8_t>> parseHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return std::nullopt;
        // Both characters were checked as hex digits just above, so stoi in base 16 cannot fail
        // here and the value is at most 0xFF.
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// What the command line asks for beyond the echo device's own options: the bytes to send unasked,
// their period in milliseconds (0 for a single send) and whether standard-input lines are sent
// too.
struct Settings {
    kova::sim::EchoOptions echo;
    std::vector<std::uint8_t> unasked;
    int everyMs = 0;
    bool fromStdin = false;
};

std::optional<Settings> parseArguments(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and advances i past it, so the loop never reads a
        // value as an option; nullopt when the option comes last.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // A numeric option's value, handed to parseInteger with the bounds 0 and INT32_MAX; a
        // missing value gives nullopt.
        auto number = [&]() -> std::optional<long> {
            const auto v = value();
            if (!v) return std::nullopt;
            return kova::args::parseInteger(*v, 0, INT32_MAX);
        };
        std::optional<long> n;
        // The number is read inside the condition, so a missing or non-numeric value, or a port
        // outside 1..255, falls through to the final else and rejects the whole command line.
        if (arg == "--port" && (n = number()) && *n > 0 && *n < 256) {
            s.echo.port = static_cast<int>(*n);
        } else if (arg == "--root") {
            const auto dir = value();
            if (!dir) return std::nullopt;
            ::setenv("KOVA_ROOT", dir->c_str(), 1);
        } else if (arg == "--delay" && (n = number())) {
            s.echo.delay = std::chrono::milliseconds(*n);
        } else if (arg == "--piece" && (n = number())) {
            s.echo.pieceSize = static_cast<std::size_t>(*n);
        } else if (arg == "--gap" && (n = number())) {
            s.echo.pieceGap = std::chrono::milliseconds(*n);
        } else if (arg == "--silent") {
            s.echo.echo = false;
        } else if (arg == "--unasked") {
            const auto hex = value();
            const auto bytes = hex ? parseHex(*hex) : std::nullopt;
            // An empty or non-hex value rejects the command line; repeating --unasked keeps the
            // last bytes.
            if (!bytes || bytes->empty()) return std::nullopt;
            s.unasked = *bytes;
        } else if (arg == "--every" && (n = number()) && *n > 0) {
            s.everyMs = static_cast<int>(*n);
        } else if (arg == "--stdin") {
            s.fromStdin = true;
        } else {
            return std::nullopt;
        }
    }
    // --port is the only required option: the port stays 0 when it never appeared.
    if (s.echo.port == 0) return std::nullopt;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = parseArguments(argc, argv);
    if (!settings) {
        std::cerr << kUsage;
        return 2;
    }
    // Signals arrive through a descriptor, so the main loop can wait for them, stdin and the
    // unasked-data period at once.
    const int signals = kova::sim::blockStopSignals();

    // A person's session may send before any program has the line: it starts raw.
    kova::sim::EchoOptions options = settings->echo;
    options.rawLine = true;
    try {
        // The device publishes its line while being constructed; a failure there throws and the
        // catch below reports it with exit code 1.
        kova::sim::EchoDevice device(options);
        // A spawning process waits for this first line to know the line is published; the flush
        // sends it at once even when standard output is a fully buffered pipe.
        std::printf("sim-echo: COM%d -> %s\n", device.port(), device.linePath().c_str());
        std::fflush(stdout);
        // Without --every the unasked bytes go out once, before serving starts; with --every they
        // wait for the first period instead.
        if (!settings->unasked.empty() && settings->everyMs == 0)
            device.sendUnasked(settings->unasked);
        // Blocks until SIGINT or SIGTERM. The period is 0 when there is nothing unasked to send,
        // so --every alone has no effect.
        kova::sim::serveUntilStopped(
            signals, settings->fromStdin,
            [&](const std::string& line) {
                // A line that is not hex is reported and skipped, and serving goes on.
                if (const auto bytes = parseHex(line))
                    device.sendUnasked(*bytes);
                else
                    std::cerr << "sim-echo: not hex: " << line << "\n";
            },
            settings->unasked.empty() ? 0 : settings->everyMs,
            [&] { device.sendUnasked(settings->unasked); });
        // Reached only after a stop signal ended serving, so the counts cover the whole session.
        std::printf("sim-echo: received %zu bytes, sent %zu bytes\n", device.receivedCount(),
                    device.sentCount());
    } catch (const std::exception& e) {
        std::cerr << "sim-echo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
