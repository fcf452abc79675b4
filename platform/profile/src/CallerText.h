// Text as callers pass it (ANSI code page bytes or UTF-16) against text as a document holds it
// (ANSI bytes for ANSI files, UTF-8 for files with a byte-order mark), and caller paths to host
// paths. ANSI text for an ANSI file is used as it is, without a copy.
#pragma once

#include <string>
#include <string_view>

#include "FileCodec.h"
#include "kova/error.h"

namespace kova::profile::detail {

// Text in a document's encoding: a view of the caller's bytes or a converted copy.
class NativeText {
  public:
    explicit NativeText(std::string_view view) : view_(view) {}
    explicit NativeText(std::string owned) : owned_(std::move(owned)), view_(owned_) {}
    NativeText(const NativeText&) = delete;
    NativeText& operator=(const NativeText&) = delete;
    std::string_view view() const { return view_; }

  private:
    std::string owned_;
    std::string_view view_;
};

template <typename CharT>
struct CallerText;

template <>
struct CallerText<char> {
    static NativeText toNative(std::string_view s, FileEncoding encoding, int codePage);
    static std::string fromNative(std::string_view s, FileEncoding encoding, int codePage);
    static NativeText pathToUtf8(std::string_view s, int codePage);
};

template <>
struct CallerText<char16_t> {
    static NativeText toNative(std::u16string_view s, FileEncoding encoding, int codePage);
    static std::u16string fromNative(std::string_view s, FileEncoding encoding, int codePage);
    static NativeText pathToUtf8(std::u16string_view s, int codePage);
};

// The host path of a caller's path (UTF-8): hostPath() for Windows-style names, made absolute
// from the current folder when relative. 87 for an empty path or one holding a NUL.
ErrorCode resolvePath(std::string_view utf8, std::string& hostPath);

}  // namespace kova::profile::detail
