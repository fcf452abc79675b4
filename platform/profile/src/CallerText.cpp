// Conversions between callers' text and documents' text, and caller paths to host paths.
#include "CallerText.h"

#include <algorithm>
#include <filesystem>

#include "kova/fs.h"
#include "kova/text.h"

namespace kova::profile::detail {

NativeText CallerText<char>::toNative(std::string_view s, FileEncoding encoding, int codePage) {
    if (encoding == FileEncoding::kAnsi) return NativeText(s);
    return NativeText(text::toUtf8(s, codePage));
}

std::string CallerText<char>::fromNative(std::string_view s, FileEncoding encoding, int codePage) {
    if (encoding == FileEncoding::kAnsi) return std::string(s);
    return text::fromUtf8(s, codePage);
}

NativeText CallerText<char>::pathToUtf8(std::string_view s, int codePage) {
    // Bytes below 0x80 read the same in every ANSI code page and in UTF-8, so an ASCII path is
    // used as a view without conversion.
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? NativeText(s) : NativeText(text::toUtf8(s, codePage));
}

NativeText CallerText<char16_t>::toNative(std::u16string_view s, FileEncoding encoding,
                                          int codePage) {
    // Names in an ANSI file are code page bytes, so UTF-16 is converted down to that code page;
    // any other file holds UTF-8.
    if (encoding == FileEncoding::kAnsi) return NativeText(text::fromUtf16(s, codePage));
    return NativeText(text::utf16ToUtf8(s));
}

std::u16string CallerText<char16_t>::fromNative(std::string_view s, FileEncoding encoding,
                                                int codePage) {
    if (encoding == FileEncoding::kAnsi) return text::toUtf16(s, codePage);
    return text::utf8ToUtf16(s);
}

NativeText CallerText<char16_t>::pathToUtf8(std::u16string_view s, int) {
    return NativeText(text::utf16ToUtf8(s));
}

ErrorCode resolvePath(std::string_view utf8, std::string& hostPath) {
    // The host path is later handed on as a C string, so a NUL inside it would cut it short.
    if (utf8.empty() || utf8.find('\0') != std::string_view::npos) return err::kInvalidParameter;
    // An absolute POSIX path is its own host path: the common case costs no conversion.
    if (utf8.front() == '/' && utf8.find('\\') == std::string_view::npos) {
        hostPath.assign(utf8);
        return err::kSuccess;
    }
    // Windows-style and relative paths go through fs::hostPath. A relative result is then made
    // absolute from the current folder, and a failure there is reported as 3.
    std::filesystem::path p = fs::hostPath(utf8);
    if (p.is_relative()) {
        std::error_code ec;
        p = std::filesystem::absolute(p, ec);
        if (ec) return err::kPathNotFound;
    }
    hostPath = p.string();
    return err::kSuccess;
}

}  // namespace kova::profile::detail
