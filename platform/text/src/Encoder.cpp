// Strict UTF-8 to named-encoding conversion through iconv.
#include "kova/encoder.h"

#include <errno.h>
#include <iconv.h>

#include <string>

#include "kova/text.h"

namespace kova::text {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; 0 when it cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    // 0x80..0xBF are continuation bytes, C0 and C1 only start overlong forms, and leads above F4
    // would exceed U+10FFFF, so all give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

char32_t decode(std::string_view seq) {
    const auto lead = static_cast<unsigned char>(seq[0]);
    // The lead keeps 7 minus length bits; for E2 82 AC the mask is 0x7F >> 3 = 0x0F, giving 0x2,
    // then 0x82, then 0x20AC.
    char32_t cp = seq.size() == 1 ? lead : lead & (0x7F >> seq.size());
    for (std::size_t i = 1; i < seq.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(seq[i]) & 0x3F);
    return cp;
}

}  // namespace

bool isUtf8EncodingName(std::string_view encoding) {
    return equalsIgnoreAsciiCase(encoding, "UTF-8") || equalsIgnoreAsciiCase(encoding, "UTF8");
}

Encoder::Encoder(std::string_view encoding) {
    // An empty name is treated as UTF-8, so append copies the input unchanged.
    if (encoding.empty() || isUtf8EncodingName(encoding)) {
        identity_ = true;
        return;
    }
    const iconv_t cd = ::iconv_open(std::string(encoding).c_str(), "UTF-8");
    // On failure cd_ stays null, which valid() reports as an unknown encoding.
    if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

Encoder::~Encoder() {
    if (cd_) ::iconv_close(static_cast<iconv_t>(cd_));
}

bool Encoder::append(std::string_view utf8, std::string* out, const Unencodable& unencodable) {
    if (!valid()) return false;
    if (identity_) {
        out->append(utf8);
        return true;
    }
    return convert(utf8, out, unencodable, 0);
}

bool Encoder::convert(std::string_view utf8, std::string* out, const Unencodable& unencodable,
                      int nesting) {
    const auto cd = static_cast<iconv_t>(cd_);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out->append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r != static_cast<std::size_t>(-1)) continue;
        // E2BIG only means the buffer filled; its bytes were already appended, so the loop carries
        // on from `in`.
        if (errno == E2BIG) continue;
        // EILSEQ: a character the encoding lacks (or ill-formed input); EINVAL: a sequence cut
        // off at the end of the input.
        const std::size_t length = sequenceLength(static_cast<unsigned char>(*in));
        // A replacement is asked for only for a complete, decodable sequence the encoding refuses,
        // and only at the top level, so a replacement that itself cannot be encoded fails instead
        // of recursing.
        if (errno != EILSEQ || length == 0 || length > inLeft || !unencodable || nesting > 0)
            return false;
        std::string replacement;
        // The replacement runs through the same descriptor with no callback; only then is the
        // refused character skipped.
        if (!unencodable(decode(std::string_view(in, length)), &replacement) ||
            !convert(replacement, out, {}, nesting + 1))
            return false;
        in += length;
        inLeft -= length;
    }
    // Ends any shift state the encoding keeps.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // With null input, iconv writes the bytes that return a stateful encoding to its initial
    // state.
    if (::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return false;
    out->append(buffer, static_cast<std::size_t>(outPtr - buffer));
    return true;
}

}  // namespace kova::text
