// BSTR: a length-prefixed, NUL-terminated UTF-16 string (the pointer addresses the first
// character; the 32-bit byte length sits just before it). A null BSTR means the empty string
// everywhere. Bstr is the owning RAII wrapper. UTF-8 conversions here are for callers that
// hold UTF-8 text; code-page conversions are kova_text's job.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kova/com/types.h"

namespace kova::com {

using BSTR = OLECHAR*;

// Null when out of memory. bstrAllocLen with a null source gives `len` zero characters.
BSTR bstrAlloc(const OLECHAR* text);
BSTR bstrAllocLen(const OLECHAR* text, UINT len);
BSTR bstrAllocByteLen(const void* bytes, UINT byteLen);
BSTR bstrFromUtf16(std::u16string_view text);
BSTR bstrFromUtf8(std::string_view text);  // ill-formed sequences become U+FFFD
void bstrFree(BSTR s) noexcept;
BSTR bstrCopy(BSTR s);  // a new string with the same length and content (null stays null)

UINT bstrLen(BSTR s) noexcept;      // characters; 0 for null
UINT bstrByteLen(BSTR s) noexcept;  // bytes; 0 for null
std::u16string_view bstrView(BSTR s) noexcept;
std::string bstrToUtf8(BSTR s);

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Owns one BSTR.
class Bstr {
  public:
    Bstr() noexcept = default;
    explicit Bstr(std::u16string_view text) : s_(bstrFromUtf16(text)) {}
    static Bstr fromUtf8(std::string_view text) { return adopt(bstrFromUtf8(text)); }
    static Bstr copyOf(BSTR s) { return adopt(bstrCopy(s)); }
    static Bstr adopt(BSTR s) noexcept {
        Bstr b;
        b.s_ = s;
        return b;
    }
    Bstr(const Bstr& o) : s_(bstrCopy(o.s_)) {}
    Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Bstr& operator=(Bstr o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Bstr() { bstrFree(s_); }

    BSTR get() const noexcept { return s_; }
    BSTR* put() noexcept {  // frees the current string; for [out] BSTR* parameters
        reset();
        return &s_;
    }
    BSTR detach() noexcept { return std::exchange(s_, nullptr); }
    void reset() noexcept { bstrFree(std::exchange(s_, nullptr)); }
    BSTR copy() const { return bstrCopy(s_); }  // a new string for the caller of an [out]

    UINT length() const noexcept { return bstrLen(s_); }
    bool empty() const noexcept { return length() == 0; }
    std::u16string_view view() const noexcept { return bstrView(s_); }
    std::string utf8() const { return bstrToUtf8(s_); }

    friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.view() == b.view(); }

  private:
    BSTR s_ = nullptr;
};

}  // namespace kova::com
