// BSTR allocation (a 32-bit byte count in front of the characters, a NUL after them) and the
// UTF-8 <-> UTF-16 conversions the runtime needs for names and messages.
#include "kova/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace kova::com {
namespace {

// The BSTR points just past this 4-byte byte count, so the count sits kPrefix bytes before the
// characters.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Capping the byte count keeps kPrefix + byteLen + 3 far from overflowing both the 32-bit prefix
// and the malloc size.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// Only valid for pointers returned by allocBytes, whose block starts kPrefix bytes earlier.
std::uint32_t* prefixOf(BSTR s) noexcept {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix);
}

BSTR allocBytes(const void* src, UINT byteLen) {
    if (byteLen > kMaxBytes) return nullptr;
    // Two NUL bytes after the data (three when the byte count is odd) keep it terminated.
    char* block = static_cast<char*>(std::malloc(kPrefix + byteLen + 3));
    if (!block) return nullptr;
    const std::uint32_t len = byteLen;
    std::memcpy(block, &len, kPrefix);
    char* data = block + kPrefix;
    // A null source gives a string of byteLen zero bytes rather than failing.
    if (src)
        std::memcpy(data, src, byteLen);
    else
        std::memset(data, 0, byteLen);
    // For byteLen 5, bytes 5 to 7 are zero, so the UTF-16 unit at byte offset 6 reads as a NUL.
    std::memset(data + byteLen, 0, 3);
    return reinterpret_cast<BSTR>(data);
}

}  // namespace

// Null text gives a null BSTR, not an empty one; the length runs to the first NUL.
BSTR bstrAlloc(const OLECHAR* text) {
    if (!text) return nullptr;
    return bstrFromUtf16(std::u16string_view(text));
}

BSTR bstrAllocLen(const OLECHAR* text, UINT len) {
    // The check comes before doubling so len * 2 cannot wrap UINT: len 0x40000000 exceeds
    // 0x3FFFFFF8 and gives null.
    if (len > kMaxBytes / 2) return nullptr;
    return allocBytes(text, len * 2);
}

BSTR bstrAllocByteLen(const void* bytes, UINT byteLen) {
    return allocBytes(bytes, byteLen);
}

BSTR bstrFromUtf16(std::u16string_view text) {
    if (text.size() > kMaxBytes / 2) return nullptr;
    return allocBytes(text.data(), static_cast<UINT>(text.size() * 2));
}

BSTR bstrFromUtf8(std::string_view text) {
    return bstrFromUtf16(utf8ToUtf16(text));
}

void bstrFree(BSTR s) noexcept {
    if (s) std::free(prefixOf(s));
}

BSTR bstrCopy(BSTR s) {
    if (!s) return nullptr;
    // Copies by byte count, so embedded NULs and an odd byte length survive.
    return allocBytes(s, bstrByteLen(s));
}

UINT bstrByteLen(BSTR s) noexcept {
    if (!s) return 0;
    std::uint32_t len;
    // memcpy reads the prefix without relying on its alignment; a null string counts as 0 bytes.
    std::memcpy(&len, prefixOf(s), kPrefix);
    return len;
}

UINT bstrLen(BSTR s) noexcept {
    // An odd trailing byte is dropped: a byte count of 5 gives 2 units.
    return bstrByteLen(s) / 2;
}

std::u16string_view bstrView(BSTR s) noexcept {
    if (!s) return {};
    return {s, bstrLen(s)};
}

std::string bstrToUtf8(BSTR s) {
    return utf16ToUtf8(bstrView(s));
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // A UTF-16 result never has more units than the input has bytes, so this reservation is
    // enough.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t cp;
        int extra;
        const unsigned char c = *p;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // A continuation byte or a byte from 0xF8 up as a lead gives one U+FFFD and moves on
            // by a single byte.
            out.push_back(u'\uFFFD');
            ++p;
            continue;
        }
        // A sequence cut off by the end of input gives one U+FFFD and stops: "A\xE2\x82" becomes
        // "A" followed by U+FFFD.
        if (end - p <= extra) {
            out.push_back(u'\uFFFD');
            break;
        }
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The minimum per length rejects overlong forms (C0 80 decodes to 0, below 0x80), as well
        // as values above U+10FFFF and surrogate code points. On rejection only the lead byte is
        // skipped, so its trailing bytes are examined again as leads.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++p;
            continue;
        }
        p += extra + 1;
        // Supplementary code points become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate joins only with an immediately following low one: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // an unpaired surrogate
        }
        // The code point's range picks 1 to 4 output bytes, the lead byte carrying the length
        // marker.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kova::com
