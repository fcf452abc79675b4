// The evaluation of a calibration check: the RED, IRF and IRT images the sensor took of the
// yellow standard after the calibrations.
//   Stage 1 (IRF and IRT): both images complete (IL x IW bytes); the value is the sum of their
//     mean grey levels over the central half of the rows and columns, where the standard lies
//     flat. A calibrated sensor reads 300 to 360.
//   Stage 2 (RED, IRF, IRT): each image is even across the sensor: the mean of every column
//     over the central rows lies within 15 % of the image's central mean (a badly calibrated
//     element shows as a light or dark stripe).
// The check passes when stage 1 succeeds with a value from 300 to 360 and stage 2 succeeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

inline constexpr int kCalibrationLow = 300;
inline constexpr int kCalibrationHigh = 360;
// Files larger than these are not evaluated (scrambled form, raw form).
inline constexpr std::uintmax_t kCheckScrambledMax = 176000;
inline constexpr std::uintmax_t kCheckRawMax = 88000;

struct CalibrationVerdict {
    bool stage1 = false;  // images complete
    int value = 0;        // stage 1's value
    bool even = false;    // stage 2
    bool pass() const {
        return stage1 && value >= kCalibrationLow && value <= kCalibrationHigh && even;
    }
};

CalibrationVerdict evaluateCalibration(std::span<const std::uint8_t> red,
                                       std::span<const std::uint8_t> irf,
                                       std::span<const std::uint8_t> irt, const tCISPara& cis);

// Reads RED.txt, IRF.txt and IRT.txt of an upload folder (undoing the scrambled form at levels
// 2 and below) and evaluates them; nothing when a file is missing, unreadable or too large.
std::optional<CalibrationVerdict> checkCalibrationFolder(const std::filesystem::path& folder,
                                                         int accessLevel, const tCISPara& cis);

}  // namespace vr31bench
