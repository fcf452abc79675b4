// The calibration check's two stages over the uploaded images.
#include "vr31bench/CalibrationCheck.h"

#include <cmath>

#include "vr31bench/ImageFiles.h"

namespace vr31bench {
namespace {

// A column is uneven when its mean strays more than 15 % from the centre's mean.
constexpr double kEvenTolerance = 0.15;

struct Area {
    std::size_t rowFrom, rowTo, colFrom, colTo;  // half-open
};

// The indexing r * uiIL + col shows that uiIL is the row length and uiIW the row count. The centre
// drops a quarter from each side; for example, 8 x 8 keeps rows and columns 2 to 5.
Area centre(const tCISPara& cis) {
    return {cis.uiIW / 4, cis.uiIW - cis.uiIW / 4, cis.uiIL / 4, cis.uiIL - cis.uiIL / 4};
}

bool complete(std::span<const std::uint8_t> image, const tCISPara& cis) {
    // The size is widened before multiplying. Bytes beyond uiIL * uiIW are ignored.
    return cis.uiIL > 0 && cis.uiIW > 0 && image.size() >= std::size_t{cis.uiIL} * cis.uiIW;
}

// Mean of one column, taken over the centre's rows only.
double columnMean(std::span<const std::uint8_t> image, const tCISPara& cis, const Area& a,
                  std::size_t col) {
    double sum = 0;
    for (std::size_t r = a.rowFrom; r < a.rowTo; ++r) sum += image[r * cis.uiIL + col];
    return sum / static_cast<double>(a.rowTo - a.rowFrom);
}

// Mean of the centre's column means. Every column has the same number of rows, so this equals the
// plain mean of the centre.
double centralMean(std::span<const std::uint8_t> image, const tCISPara& cis) {
    const Area a = centre(cis);
    double sum = 0;
    for (std::size_t c = a.colFrom; c < a.colTo; ++c) sum += columnMean(image, cis, a, c);
    return sum / static_cast<double>(a.colTo - a.colFrom);
}

// Every column is checked, not only the central ones, each over the central rows. For example,
// with a centre mean of 100, a column mean of 116 fails and 115 passes. A centre mean of 0 fails
// any column whose mean is above 0.
bool even(std::span<const std::uint8_t> image, const tCISPara& cis) {
    const Area a = centre(cis);
    const double mean = centralMean(image, cis);
    for (std::size_t c = 0; c < cis.uiIL; ++c)
        if (std::abs(columnMean(image, cis, a, c) - mean) > kEvenTolerance * mean) return false;
    return true;
}

}  // namespace

CalibrationVerdict evaluateCalibration(std::span<const std::uint8_t> red,
                                       std::span<const std::uint8_t> irf,
                                       std::span<const std::uint8_t> irt, const tCISPara& cis) {
    CalibrationVerdict v;
    // The centre needs at least one row and column: images of fewer than 2 x 2 are incomplete.
    if (cis.uiIL < 2 || cis.uiIW < 2 || !complete(irf, cis) || !complete(irt, cis)) return v;
    v.stage1 = true;
    // The value is the sum of the irf and irt centre means, rounded to the nearest integer.
    v.value = static_cast<int>(std::lround(centralMean(irf, cis) + centralMean(irt, cis)));
    // Evenness also needs the red image to be complete. A short red image only clears even; it
    // leaves stage1 and value as they are.
    v.even = complete(red, cis) && even(red, cis) && even(irf, cis) && even(irt, cis);
    return v;
}

std::optional<CalibrationVerdict> checkCalibrationFolder(const std::filesystem::path& folder,
                                                         int accessLevel, const tCISPara& cis) {
    // The size limit depends on the access level: levels up to 2 use kCheckScrambledMax, higher
    // levels use kCheckRawMax.
    const std::uintmax_t limit = accessLevel <= 2 ? kCheckScrambledMax : kCheckRawMax;
    std::optional<std::vector<std::uint8_t>> images[3];
    for (int channel = 0; channel < 3; ++channel) {
        images[channel] = readChannelText(folder / (std::string(kChannelNames[channel]) + ".txt"),
                                          accessLevel, limit);
        // If any channel cannot be read, there is no verdict at all. The images are passed on in
        // kChannelNames order as red, irf and irt.
        if (!images[channel]) return std::nullopt;
    }
    return evaluateCalibration(*images[0], *images[1], *images[2], cis);
}

}  // namespace vr31bench
