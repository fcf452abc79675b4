// Conversions of code pages 936 and 1252 through iconv, with the substitutions that
// MultiByteToWideChar and WideCharToMultiByte make instead of failing.
// Conversion descriptors are kept per thread: iconv_t must not be shared between threads.
#include "Iconv.h"

#include <errno.h>
#include <iconv.h>

#include <array>
#include <memory>
#include <vector>

#include "Unicode.h"
#include "kova/text.h"

namespace kova::text::detail {

namespace {

// One open conversion descriptor, closed with its owner.
class Descriptor {
  public:
    Descriptor(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Descriptor() {
        if (valid()) ::iconv_close(cd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }
    void reset() const { ::iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t cd_;
};

enum Direction { kDecode = 0, kEncode = 1 };

// The calling thread's descriptor for a code page and direction, opened on first use.
const Descriptor* descriptorFor(int codePage, Direction dir) {
    // [code page: 936, 1252][direction]
    thread_local std::array<std::array<std::unique_ptr<Descriptor>, 2>, 2> open;
    const char* name = iconvName(codePage);
    if (!name) return nullptr;
    auto& cd = open[codePage == kCodePageGbk ? 0 : 1][dir];
    if (!cd) {
        cd = dir == kDecode ? std::make_unique<Descriptor>("UTF-16LE", name)
                            : std::make_unique<Descriptor>(name, "UTF-16LE");
    }
    if (!cd->valid()) return nullptr;
    cd->reset();
    return cd.get();
}

// Runs iconv over all of `in`, calling `onBad(position)` at each sequence it refuses; onBad
// returns how many input bytes to skip (0 ends the conversion).
template <typename OnBad>
void convertAll(const Descriptor& cd, std::string_view in, OnBad onBad, std::string& out) {
    std::vector<char> chunk(4 * in.size() + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = chunk.data();
        std::size_t dstLeft = chunk.size();
        const std::size_t rc = ::iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(chunk.data(), static_cast<std::size_t>(dst - chunk.data()));
        if (error == 0 || error == E2BIG) continue;
        const std::size_t skip = onBad(static_cast<std::size_t>(src - in.data()), error);
        if (skip == 0 || skip > srcLeft) break;
        src += skip;
        srcLeft -= skip;
        cd.reset();
    }
}

}  // namespace

const char* iconvName(int codePage) noexcept {
    switch (codePage) {
        case kCodePageGbk:
            return "CP936";
        case kCodePageWestern:
            return "CP1252";
        default:
            return nullptr;
    }
}

std::u16string decodeCodePage(std::string_view bytes, int codePage, bool& bad) {
    const Descriptor* cd = descriptorFor(codePage, kDecode);
    if (!cd) {
        bad = true;
        return {};
    }
    // Little-endian UTF-16 bytes; a refused byte becomes FFFD (FD FF) and is skipped alone, so
    // the byte after a bad lead byte is read again as the start of a character.
    std::string raw;
    raw.reserve(bytes.size() * 2);
    convertAll(
        *cd, bytes,
        [&](std::size_t, int error) -> std::size_t {
            bad = true;
            raw += "\xFD\xFF";
            return error == EILSEQ ? 1 : 0;  // EINVAL: a lead byte cut off at the end
        },
        raw);
    std::u16string out(raw.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                       static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    return out;
}

std::string encodeCodePage(std::u16string_view text, int codePage, bool& bad) {
    const Descriptor* cd = descriptorFor(codePage, kEncode);
    if (!cd) {
        bad = true;
        return {};
    }
    std::string raw(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        raw[2 * i] = static_cast<char>(text[i] & 0xFF);
        raw[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    std::string out;
    out.reserve(text.size() * 2);
    convertAll(
        *cd, raw,
        [&](std::size_t at, int) -> std::size_t {
            bad = true;
            out += '?';
            // Skip one whole character: a valid surrogate pair counts as one.
            const std::size_t unit = at / 2;
            std::size_t pos = unit;
            bool ignored = false;
            if (unit >= text.size()) return 0;
            nextUtf16(text, pos, ignored);
            return (pos - unit) * 2;
        },
        out);
    return out;
}

}  // namespace kova::text::detail
