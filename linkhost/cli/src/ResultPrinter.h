// What linkhost-cli prints for each call: one line for people, or one JSON object per line for
// scripts, with at least "command", "hr" (8 upper-case hex digits), "ok" and, where bytes came
// back, "data" (upper-case hex, no blanks) and "length".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace linkhost::cli {

struct Field {
    std::string key;
    std::variant<std::string, long long, bool> value;
};

struct Result {
    std::string command;  // "send", "recv", "listen"...
    std::int32_t hr = 0;  // the HRESULT of the call (S_OK = 0)
    // The event a listen reports ("DataReceived"), empty for the result of a call.
    std::string event;
    std::optional<std::vector<std::uint8_t>> data;  // bytes received
    std::vector<Field> fields;                      // what else the command reports, in order
};

std::string jsonLine(const Result& result);
std::string textLine(const Result& result);

// Upper-case hex digits, two per byte, no blanks.
std::string hexText(const std::vector<std::uint8_t>& bytes);

}  // namespace linkhost::cli
