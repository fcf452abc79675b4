// What vr31-cli prints: a command's result for people, or one JSON object whose keys are the
// field names of the driver's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vr31driver/OVR31Dev.h"

namespace vr31cli {

struct Report {
    std::string command;  // what was run, e.g. "A" or "code K"
    tReturnData ret{};
    std::optional<tRecogniseInfo> info;
    std::optional<tCISPara> cis;
    std::optional<std::vector<std::uint8_t>> image;  // the long form of '5'
    // Further numbers of the run (blocks sent, records read...), by name.
    std::vector<std::pair<std::string, long long>> counts;
};

std::string humanText(const Report& report);
std::string jsonText(const Report& report);

}  // namespace vr31cli
