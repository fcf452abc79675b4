// Strict conversion of UTF-8 text into a named character encoding ("GBK", "windows-1252",
// "UTF-16LE", ...; any name iconv knows), for writers of files that declare their encoding.
// Unlike the code page conversions of kova/text.h nothing is replaced silently: a character the
// encoding cannot hold is handed to the caller, who may write it another way or give up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kova::text {

class Encoder {
  public:
    // UTF-8 and its spellings need no conversion; any other name opens an iconv descriptor.
    explicit Encoder(std::string_view encoding);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // False when the encoding is unknown.
    bool valid() const { return identity_ || cd_ != nullptr; }

    // Gives the replacement text (UTF-8, itself encodable) of a code point the encoding cannot
    // hold, or false to fail the conversion.
    using Unencodable = std::function<bool(char32_t codePoint, std::string* replacement)>;

    // Appends `utf8` in the encoding to `out`. False on ill-formed UTF-8, or on a character the
    // encoding cannot hold when `unencodable` is null or refuses it.
    bool append(std::string_view utf8, std::string* out, const Unencodable& unencodable = {});

  private:
    bool convert(std::string_view utf8, std::string* out, const Unencodable& unencodable,
                 int nesting);

    bool identity_ = false;
    void* cd_ = nullptr;  // iconv_t
};

bool isUtf8EncodingName(std::string_view encoding);

}  // namespace kova::text
