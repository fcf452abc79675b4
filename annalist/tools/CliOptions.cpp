// Parsing annalist-cli's arguments.
#include "CliOptions.h"

#include <cctype>
#include <cstdint>

#include "kova/arguments.h"

namespace annalist::cli {

// Printed after the error message whenever parsing fails, so it ends with a newline.
const char kUsage[] =
    "usage: annalist-cli --section S --device D [--priority P] [--catalog C] [--raw] [--hex] "
    "[TEXT...]\n"
    "Sends each TEXT (or each line of standard input) as one record to the central log server.\n";

namespace {

// A priority is one of the three levels; a catalogue any number that is not negative.
bool parseInt(const std::string& s, bool priority, int* out) {
    // The upper bound is 2 for a priority and INT32_MAX for a catalogue, so the static_cast below
    // cannot narrow. `out` is written only on success, so a rejected value leaves the default in
    // CliOptions.
    const auto value = kova::args::parseInteger(s, 0, priority ? 2 : INT32_MAX);
    if (value) *out = static_cast<int>(*value);
    return value.has_value();
}

// Returns -1 for any character that is not a hex digit. Callers use that as the rejection signal.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// `high` holds the pending first digit of a pair, or -1 when no pair is open. Blanks may only fall
// between pairs: "48 69" gives {72, 105}, while "4 869" is rejected. An empty or all-blank text
// gives an empty vector rather than nullopt.
std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        // The cast avoids undefined behaviour in isspace for negative char values.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (high >= 0) return std::nullopt;  // a digit left alone
            continue;
        }
        const int v = hexValue(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            // For example, '4' then '8' gives 4*16+8 = 72.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // An odd count of digits leaves one unpaired at the end.
    if (high >= 0) return std::nullopt;
    return bytes;
}

// `args` excludes the program name. Options and texts may be interleaved, and a repeated option
// keeps its last value.
std::optional<CliOptions> parseCliOptions(const std::vector<std::string>& args,
                                          std::string* error) {
    CliOptions o;
    bool haveSection = false, haveDevice = false, endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or an empty argument counts as a text, not an option.
        if (endOfOptions || a.size() < 2 || a[0] != '-') {
            o.texts.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        if (a == "--raw") {
            o.raw = true;
            continue;
        }
        if (a == "--hex") {
            o.hex = true;
            continue;
        }
        const bool takesValue =
            a == "--section" || a == "--device" || a == "--priority" || a == "--catalog";
        if (!takesValue) {
            *error = "unknown option " + a;
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            *error = a + " needs a value";
            return std::nullopt;
        }
        // The next argument is taken as the value even if it starts with '-'.
        const std::string& v = args[++i];
        if (a == "--section") {
            o.section = v;
            haveSection = true;
        } else if (a == "--device") {
            o.device = v;
            haveDevice = true;
        } else if (const bool priority = a == "--priority";
                   !parseInt(v, priority, priority ? &o.priority : &o.catalog)) {
            *error = a +
                     (priority ? " needs 0, 1 or 2, not " : " needs a number of 0 or more, not ") +
                     v;
            return std::nullopt;
        }
    }
    // A missing value here is caught before any texts are sent.
    if (!haveSection || !haveDevice) {
        *error = "--section and --device are required";
        return std::nullopt;
    }
    return o;
}

}  // namespace annalist::cli
