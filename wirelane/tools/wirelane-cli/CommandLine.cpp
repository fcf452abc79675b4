// Parsing and checking of wirelane-cli's arguments.
#include "CommandLine.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "wirelane/ONetwork.h"

namespace wirelanecli {

namespace {

// Accepts only plain decimal digits within [min, max]. The first-character check rejects a sign or
// a leading space that strtol would accept, so "-1", "+5" and " 5" all fail. A trailing character,
// as in "80x", leaves *end short of the NUL. An out-of-range strtol result is clamped to LONG_MIN
// or LONG_MAX, which the bounds then reject. *out is written only on success.
constexpr std::size_t kMaxAddress = 15;  // the descriptor's 16 bytes hold a terminating NUL

bool parseNumber(const std::string& text, long min, long max, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < min || value > max ||
        !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    *out = value;
    return true;
}

// The range 1 to 65535 makes both "0" and "65536" fail with the port error, and *port is left
// untouched on failure.
bool parsePort(const std::string& text, int* port, std::string* error) {
    long value = 0;
    if (!parseNumber(text, 1, 65535, &value)) {
        *error = "bad port '" + text + "' (1 to 65535)";
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

// Only the length is checked here, not the form of the address, so any text of 1 to 15 characters
// reaches the library.
bool checkAddress(const std::string& address, std::string* error) {
    if (address.empty() || address.size() > kMaxAddress) {
        *error = "address '" + address + "' must have 1 to 15 characters";
        return false;
    }
    return true;
}

// "ADDRESS:PORT"; with `addressOptional` also "PORT" alone (address 0.0.0.0).
bool parseEndpoint(const std::string& text, bool addressOptional, Invocation* out,
                   std::string* error) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (!addressOptional) {
            *error = "expected ADDRESS:PORT, got '" + text + "'";
            return false;
        }
        // A bare port such as "9000" for serve binds the wildcard address.
        out->address = "0.0.0.0";
        return parsePort(text, &out->port, error);
    }
    out->address = text.substr(0, colon);
    return checkAddress(out->address, error) &&
           parsePort(text.substr(colon + 1), &out->port, error);
}

// Each pair of digits becomes one byte, high digit first, in either case: "0aFF" gives the bytes
// 0x0A and 0xFF. *out is cleared first, so after a bad digit it can still hold the bytes decoded
// before it. An empty text gives an empty vector, which checkBlock then rejects.
bool parseHex(const std::string& text, std::vector<char>* out, std::string* error) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (text.size() % 2 != 0) {
        *error = "hex data '" + text + "' has an odd number of digits";
        return false;
    }
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            *error = "'" + text + "' is not hex data";
            return false;
        }
        out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

bool checkBlock(const std::vector<char>& data, std::string* error) {
    if (data.empty() || data.size() > static_cast<std::size_t>(kWirelaneBlockSize)) {
        *error = "a block has 1 to 4096 bytes";
        return false;
    }
    return true;
}

// One COMMAND of connect from args[i..end).
bool parseStep(const std::vector<std::string>& args, std::size_t i, std::size_t end, Step* step,
               std::string* error) {
    // args[i..end) holds the command name and its arguments, and count leaves out the name. An
    // empty range comes from two "--" in a row or from a "--" right after the endpoint.
    if (i == end) {
        *error = "empty command";
        return false;
    }
    step->name = args[i];
    const std::size_t count = end - i - 1;
    if (step->name == "send" || step->name == "send-text") {
        step->kind = Step::Kind::Send;
        if (count != 1) {
            *error = step->name + " takes one argument";
            return false;
        }
        if (step->name == "send") {
            if (!parseHex(args[i + 1], &step->data, error)) return false;
        } else {
            // send-text takes the argument's bytes as given, with no terminating NUL added.
            step->data.assign(args[i + 1].begin(), args[i + 1].end());
        }
        return checkBlock(step->data, error);
    }
    if (step->name == "recv") {
        step->kind = Step::Kind::Recv;
        // Without --timeout, the default time-out from Step stays in place.
        if (count == 0) return true;
        long ms = 0;
        // Exactly two arguments must follow: "--timeout" and a number from 0 to 86400000. Anything
        // else, including a bad number, gives the same error.
        if (count == 2 && args[i + 1] == "--timeout" &&
            parseNumber(args[i + 2], 0, 86400000, &ms)) {
            step->timeoutMs = static_cast<unsigned long>(ms);
            return true;
        }
        *error = "recv takes only --timeout MS";
        return false;
    }
    // status with any argument falls through to the unknown-command error.
    if (step->name == "status" && count == 0) {
        step->kind = Step::Kind::Status;
        return true;
    }
    *error = "unknown command '" + step->name + "'";
    return false;
}

// After the address, only the pair "--tcp PORT" may follow, and it must be the last two arguments.
// Without it, the port stays 0 and runPing uses the ICMP check.
bool parsePing(const std::vector<std::string>& args, std::size_t i, Invocation* out,
               std::string* error) {
    if (i >= args.size()) {
        *error = "ping needs an ADDRESS";
        return false;
    }
    out->address = args[i++];
    if (!checkAddress(out->address, error)) return false;
    if (i == args.size()) return true;
    if (args[i] == "--tcp" && i + 2 == args.size()) {
        out->tcp = true;
        return parsePort(args[i + 1], &out->port, error);
    }
    *error = "ping takes only --tcp PORT after the address";
    return false;
}

bool parseConnect(const std::vector<std::string>& args, std::size_t i, Invocation* out,
                  std::string* error) {
    if (i >= args.size()) {
        *error = "connect needs ADDRESS:PORT";
        return false;
    }
    if (!parseEndpoint(args[i++], false, out, error)) return false;
    // Each pass takes one command up to the next "--" or the end. For "connect h:7 send AB --
    // recv", the first pass parses "send AB" with end at "--". The second parses "recv" with end
    // at args.size(), and i becomes args.size()+1, which ends the loop.
    while (i < args.size()) {
        std::size_t end = i;
        while (end < args.size() && args[end] != "--") ++end;
        Step step;
        if (!parseStep(args, i, end, &step, error)) return false;
        out->steps.push_back(std::move(step));
        i = end + 1;
        // A "--" as the last argument would otherwise end the loop with no command after it.
        if (end + 1 == args.size()) {
            *error = "a command must follow '--'";
            return false;
        }
    }
    if (out->steps.empty()) {
        *error = "connect needs at least one COMMAND";
        return false;
    }
    return true;
}

bool parseServe(const std::vector<std::string>& args, std::size_t i, Invocation* out,
                std::string* error) {
    if (i >= args.size()) {
        *error = "serve needs [ADDRESS:]PORT";
        return false;
    }
    // addressOptional is true here, so a bare port is allowed.
    if (!parseEndpoint(args[i++], true, out, error)) return false;
    for (; i < args.size(); ++i) {
        if (args[i] == "--echo") {
            out->echo = true;
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            char* end = nullptr;
            const double s = std::strtod(args[++i].c_str(), &end);
            // strtod accepts fractions and exponents, so "0.5" and "1e2" pass. Zero, negatives,
            // infinities, NaN and values above 31536000 are refused.
            if (*end != '\0' || !std::isfinite(s) || s <= 0 || s > 31536000) {
                *error = "bad --seconds '" + args[i] + "'";
                return false;
            }
            out->seconds = s;
        } else {
            *error = "serve takes only --echo and --seconds S";
            return false;
        }
    }
    return true;
}

}  // namespace

// --json is recognised only as the very first argument. The mode is stored before the sub-parser
// runs, so on failure *out can be partly filled.
bool parseCommandLine(const std::vector<std::string>& args, Invocation* out, std::string* error) {
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--json") {
        out->json = true;
        ++i;
    }
    if (i >= args.size()) {
        *error = "missing command";
        return false;
    }
    const std::string& mode = args[i++];
    if (mode == "--help" || mode == "-h" || mode == "help") {
        out->mode = Invocation::Mode::Help;
        return true;
    }
    if (mode == "ping") {
        out->mode = Invocation::Mode::Ping;
        return parsePing(args, i, out, error);
    }
    if (mode == "connect") {
        out->mode = Invocation::Mode::Connect;
        return parseConnect(args, i, out, error);
    }
    if (mode == "serve") {
        out->mode = Invocation::Mode::Serve;
        return parseServe(args, i, out, error);
    }
    *error = "unknown command '" + mode + "'";
    return false;
}

// Every run function in Runs.cpp returns only 0 or 1, which matches the first two exit codes
// listed.
const char* usageText() {
    return "usage: wirelane-cli [--json] ping ADDRESS [--tcp PORT]\n"
           "       wirelane-cli [--json] connect ADDRESS:PORT COMMAND [-- COMMAND]...\n"
           "           COMMAND: send HEX | send-text TEXT | recv [--timeout MS] | status\n"
           "       wirelane-cli [--json] serve [ADDRESS:]PORT [--echo] [--seconds S]\n"
           "exit code: 0 every call returned 0, 1 otherwise, 2 bad command line\n";
}

}  // namespace wirelanecli
