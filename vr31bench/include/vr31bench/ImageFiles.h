// The files of an image upload: the dated folder below ImageData, one .txt per channel (the
// scrambled form at access levels 2 and below, the raw data above), and above level 2 the
// channel's picture: the grey bitmap of RED, IRF and IRT, and a drawing of the MAG curves as an
// SVG file. Every name comes from the tool (the channel, the clock); nothing the module sends
// becomes part of a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

inline constexpr int kImageChannels = 4;
inline constexpr int kMagChannel = 3;
inline constexpr const char* kChannelNames[kImageChannels] = {"RED", "IRF", "IRT", "MAG"};
// The largest receive buffer the tool takes from the sensor parameters; larger ones are refused.
inline constexpr std::size_t kMaxImageBuffer = 16u * 1024 * 1024;

// The bytes one channel holds: IL x IW for RED, IRF, IRT; ML x MN + TL x TN for MAG.
std::size_t channelBytes(int channel, const tCISPara& cis);
// The receive buffer: the larger of the two (37,500 bytes with the defaults).
std::size_t uploadBufferBytes(const tCISPara& cis);

// The local time of a moment (the folder's name, the result lines).
std::tm localTime(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// "yyyymmdd_hhmmss" of the local time of the upload.
std::string uploadFolderName(const std::tm& local);

// The MAG channel as curves: MN curves of ML samples, then TN curves of TL samples (a curve
// that the data does not reach is left out, one it cuts short is kept short).
struct MagCurve {
    std::vector<std::uint8_t> samples;
    bool second = false;  // one of the TN curves
};
std::vector<MagCurve> magCurves(std::span<const std::uint8_t> data, const tCISPara& cis);
// The drawing: the MN curves in an upper plot, the TN curves in a lower one, 256 units high each,
// one unit per sample across.
std::string magSvg(const std::vector<MagCurve>& curves);

struct ChannelFiles {
    bool ok = false;                           // every file was written
    std::vector<std::filesystem::path> files;  // the ones written
    std::optional<std::filesystem::path> picture;
};
// Writes <folder>/<channel>.txt and, above level 2, <channel>.bmp or MAG.svg.
ChannelFiles writeChannelFiles(const std::filesystem::path& folder, int channel,
                               std::span<const std::uint8_t> data, const tCISPara& cis,
                               int accessLevel);

// Reads a channel's .txt back as image data, undoing the scrambled form at levels 2 and below;
// nothing when the file is missing, larger than `maxFileBytes`, or not in its form.
std::optional<std::vector<std::uint8_t>> readChannelText(const std::filesystem::path& file,
                                                         int accessLevel,
                                                         std::uintmax_t maxFileBytes);

}  // namespace vr31bench
