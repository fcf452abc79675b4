// XML 1.0 (fifth edition) Char, NameStartChar and NameChar productions over UTF-8 and UTF-16,
// and the name comparison the section paths use.
#include "XmlNames.h"

#include <cstdint>
#include <cstring>

namespace setstore::xml {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point; kInvalid for an ill-formed or overlong sequence or a surrogate.
char32_t nextUtf8(std::string_view s, std::size_t* i) {
    const auto b0 = static_cast<unsigned char>(s[(*i)++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return kInvalid;
    }
    for (int k = 0; k < extra; ++k) {
        if (*i >= s.size()) return kInvalid;
        const auto b = static_cast<unsigned char>(s[*i]);
        if ((b & 0xC0) != 0x80) return kInvalid;
        cp = (cp << 6) | (b & 0x3F);
        ++*i;
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return kInvalid;
    return cp;
}

// Decodes one code point; kInvalid for an unpaired surrogate.
char32_t nextUtf16(std::u16string_view s, std::size_t* i) {
    const char16_t u = s[(*i)++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u > 0xDBFF || *i >= s.size()) return kInvalid;
    const char16_t low = s[*i];
    if (low < 0xDC00 || low > 0xDFFF) return kInvalid;
    ++*i;
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
}

bool isChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(char32_t c) {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Checks a name given as a sequence of code points pulled by `next`.
template <class View, class Next>
bool checkName(View s, Next next) {
    if (s.empty()) return false;
    std::size_t i = 0;
    std::size_t colons = 0;
    bool first = true;
    bool lastWasColon = false;
    while (i < s.size()) {
        const char32_t c = next(s, &i);
        if (c == kInvalid || !(first ? isNameStartChar(c) : isNameChar(c))) return false;
        // A qualified name: one colon, with a prefix before it and a local part after it.
        if (c == ':' && (first || ++colons > 1)) return false;
        lastWasColon = c == ':';
        first = false;
    }
    return !lastWasColon;
}

template <class View, class Next>
bool checkText(View s, Next next) {
    std::size_t i = 0;
    while (i < s.size())
        if (!isChar(next(s, &i))) return false;
    return true;
}

char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

bool isValidName(std::string_view utf8) {
    return checkName(utf8, nextUtf8);
}

bool isValidName(std::u16string_view utf16) {
    return checkName(utf16, nextUtf16);
}

bool isValidText(std::string_view utf8) {
    // Plain ASCII text without control characters is by far the common case.
    for (unsigned char c : utf8)
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return checkText(utf8, nextUtf8);
    return true;
}

bool isValidText(std::u16string_view utf16) {
    return checkText(utf16, nextUtf16);
}

bool sameName(const char* utf8Name, std::u16string_view component) {
    // Walks the NUL-terminated name once; siblings usually differ in their first characters.
    std::size_t j = 0;  // in component
    for (const char* p = utf8Name; *p;) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            if (j >= component.size() || foldAscii(b) != foldAscii(component[j])) return false;
            ++p;
            ++j;
            continue;
        }
        const std::string_view rest(p);
        std::size_t i = 0;
        const char32_t cp = nextUtf8(rest, &i);
        if (cp == kInvalid) return false;
        p += i;
        if (cp < 0x10000) {
            if (j >= component.size() || component[j] != cp) return false;
            ++j;
        } else {
            const char32_t v = cp - 0x10000;
            if (j + 1 >= component.size() || component[j] != 0xD800 + (v >> 10) ||
                component[j + 1] != 0xDC00 + (v & 0x3FF))
                return false;
            j += 2;
        }
    }
    return j == component.size();
}

const char* localName(const char* utf8Name) {
    const char* colon = std::strchr(utf8Name, ':');
    return colon ? colon + 1 : utf8Name;
}

}  // namespace setstore::xml
