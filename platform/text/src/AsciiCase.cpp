// ASCII case folding and comparison of names, aware of the two-byte characters of code page 936
// so that a second byte in the letter range is never folded.
#include "kova/text.h"

namespace kova::text {

namespace {

// Walks a byte string yielding folded bytes; trail bytes of two-byte characters pass unfolded.
class FoldedBytes {
  public:
    FoldedBytes(std::string_view s, int codePage) : s_(s), dbcs_(codePage == kCodePageGbk) {}

    bool done() const { return pos_ >= s_.size(); }

    unsigned char next() {
        const auto b = static_cast<unsigned char>(s_[pos_++]);
        if (trail_) {
            trail_ = false;
            return b;
        }
        if (dbcs_ && isLeadByte(b, kCodePageGbk)) {
            trail_ = true;
            return b;
        }
        return static_cast<unsigned char>(foldAsciiChar(static_cast<char>(b)));
    }

  private:
    std::string_view s_;
    bool dbcs_;
    std::size_t pos_ = 0;
    bool trail_ = false;
};

}  // namespace

std::string foldAsciiCase(std::string_view s, int codePage) {
    std::string out;
    out.reserve(s.size());
    for (FoldedBytes it(s, codePage); !it.done();) out += static_cast<char>(it.next());
    return out;
}

int compareIgnoreAsciiCase(std::string_view a, std::string_view b, int codePage) noexcept {
    FoldedBytes x(a, codePage), y(b, codePage);
    while (!x.done() && !y.done()) {
        const unsigned char cx = x.next(), cy = y.next();
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (x.done() && y.done()) return 0;
    return x.done() ? -1 : 1;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b, int codePage) noexcept {
    return a.size() == b.size() && compareIgnoreAsciiCase(a, b, codePage) == 0;
}

}  // namespace kova::text
