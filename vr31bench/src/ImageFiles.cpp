// Image upload files: sizes, names, the .txt forms, the bitmap and the MAG drawing.
#include "vr31bench/ImageFiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "vr31bench/ScrambledText.h"
#include "vr31bench/SerialImage.h"

namespace vr31bench {
namespace {

// Height in pixels of each of the two MAG plots, one row per byte value, so samples 0 to 255 fill
// exactly one plot.
constexpr int kPlotHeight = 256;
// Blank band between the upper and lower plot, which puts the lower plot's top at 256 + 16 = 272.
constexpr int kPlotGap = 16;
// Stroke colours handed out in turn within each plot; the sixth curve of a plot takes the first
// colour again.
constexpr const char* kColours[] = {"#c0392b", "#2471a3", "#229954", "#7d3c98", "#b9770e"};

// The result is the stream state after the flush, so a file that could not be opened, or a write
// that failed, returns false; an existing file is truncated first.
bool writeBytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

// The MAG channel holds two groups of curves back to back, uiMN curves of uiML bytes and then uiTN
// curves of uiTL bytes, so ML=100, MN=4, TL=50, TN=2 gives 500 bytes; every other channel is an
// uiIL by uiIW image. Each factor is widened to std::size_t before the multiply.
std::size_t channelBytes(int channel, const tCISPara& cis) {
    if (channel == kMagChannel)
        return std::size_t{cis.uiML} * cis.uiMN + std::size_t{cis.uiTL} * cis.uiTN;
    return std::size_t{cis.uiIL} * cis.uiIW;
}

// One buffer serves every channel in turn, so it is sized for the larger of an image channel
// (channel 0 stands for all of them, since they share one size here) and the MAG channel.
std::size_t uploadBufferBytes(const tCISPara& cis) {
    return std::max(channelBytes(0, cis), channelBytes(kMagChannel, cis));
}

// localtime_r fills the caller's own struct, so concurrent calls do not share a result; if it
// fails, the zero-initialised struct is returned.
std::tm localTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Four-digit year, then month, day, an underscore and hour, minute and second, each zero-padded to
// two digits, so folder names sort in time order.
std::string uploadFolderName(const std::tm& t) {
    char name[40];
    std::snprintf(name, sizeof name, "%.4d%.2d%.2d_%.2d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

// Splits the MAG bytes in the same layout channelBytes counts: the first group goes to the upper
// plot, the second is flagged for the lower one. Short data cuts the last curve and drops the
// rest, and a zero length yields no curves for that group. With ML=100, MN=2, TL=50, TN=1 and 230
// bytes, the result is curves of 100 and 100 bytes, then one of 30.
std::vector<MagCurve> magCurves(std::span<const std::uint8_t> data, const tCISPara& cis) {
    std::vector<MagCurve> curves;
    std::size_t at = 0;
    // at is shared by both calls, so the second group starts where the first one stopped.
    const auto take = [&](unsigned count, unsigned length, bool second) {
        for (unsigned i = 0; i < count && at < data.size() && length > 0; ++i) {
            const std::size_t n = std::min<std::size_t>(length, data.size() - at);
            curves.push_back({{data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(at + n)},
                              second});
            at += n;
        }
    };
    take(cis.uiMN, cis.uiML, false);
    take(cis.uiTN, cis.uiTL, true);
    return curves;
}

std::string magSvg(const std::vector<MagCurve>& curves) {
    // Starting at 1 keeps a valid one-pixel-wide picture when there are no curves.
    std::size_t width = 1;
    for (const MagCurve& c : curves) width = std::max(width, c.samples.size());
    const int height = 2 * kPlotHeight + kPlotGap;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    for (int plot = 0; plot < 2; ++plot)
        svg << "<rect x=\"0\" y=\"" << plot * (kPlotHeight + kPlotGap) << "\" width=\"" << width
            << "\" height=\"" << kPlotHeight << "\" fill=\"none\" stroke=\"#999999\"/>\n";
    // Each plot keeps its own colour count, so both plots begin with the first colour.
    int colour[2] = {0, 0};
    for (const MagCurve& c : curves) {
        const int plot = c.second ? 1 : 0;
        const int top = plot * (kPlotHeight + kPlotGap);
        svg << "<polyline fill=\"none\" stroke-width=\"1\" stroke=\""
            << kColours[colour[plot]++ % std::size(kColours)] << "\" points=\"";
        for (std::size_t x = 0; x < c.samples.size(); ++x)
            svg << (x ? " " : "") << x << ',' << top + kPlotHeight - 1 - c.samples[x];
        svg << "\"/>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// The .txt file is always written: scrambled at access level 2 or below, raw bytes above that.
// Above level 2 a picture follows, an .svg for MAG or a .bmp for the others. ok is set only when
// every file was written, and files lists those written before a failure so the caller can still
// report them.
ChannelFiles writeChannelFiles(const std::filesystem::path& folder, int channel,
                               std::span<const std::uint8_t> data, const tCISPara& cis,
                               int accessLevel) {
    ChannelFiles out;
    const std::string name = kChannelNames[channel];
    const auto text = folder / (name + ".txt");
    const bool textOk =
        accessLevel <= 2 ? writeBytes(text, scramble(data)) : writeBytes(text, data);
    if (!textOk) return out;
    out.files.push_back(text);
    if (accessLevel > 2) {
        std::filesystem::path picture;
        bool ok;
        if (channel == kMagChannel) {
            picture = folder / (name + ".svg");
            const std::string svg = magSvg(magCurves(data, cis));
            ok = writeBytes(picture,
                            {reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()});
        } else {
            picture = folder / (name + ".bmp");
            ok = writeGreyBitmap(picture, data, static_cast<int>(cis.uiIL),
                                 static_cast<int>(cis.uiIW));
        }
        if (!ok) return out;
        out.files.push_back(picture);
        out.picture = picture;
    }
    out.ok = true;
    return out;
}

// Returns nothing for a missing file, a file larger than maxFileBytes, or a short read. The access
// level has to match the one used by writeChannelFiles, because level 2 or below unscrambles.
std::optional<std::vector<std::uint8_t>> readChannelText(const std::filesystem::path& file,
                                                         int accessLevel,
                                                         std::uintmax_t maxFileBytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > maxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    if (accessLevel <= 2) return unscramble(bytes);
    return bytes;
}

}  // namespace vr31bench
