// The texts the tool builds its messages from: the seven string arrays of the current language
// and the error-code and machine-state lookups of its language file. A plain value: the user
// interface hands a copy to each worker, so a language switch never changes texts under it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace vr31bench {

class CTexts {
  public:
    enum Array { Common, Communication, Tab1, Tab2, Tab3, Tab4, Tab5, ArrayCount };
    static constexpr int kEntries = 100;

    CTexts() = default;
    explicit CTexts(std::filesystem::path languageFile) : file_(std::move(languageFile)) {}

    // Reloads every array from the language file; entries after an array's "END" (or after
    // entry 99) keep what they held.
    void load();

    const std::string& at(Array array, int index) const;
    const std::string& common(int i) const { return at(Common, i); }
    const std::string& communication(int i) const { return at(Communication, i); }
    const std::string& tab1(int i) const { return at(Tab1, i); }

    // The [ErrorCode] text of a module code, looked up in hexadecimal; "Not found" when missing.
    std::string errorText(unsigned int code) const;
    // The [ErrorCode] text for a key suffix exactly as typed (the error-code query).
    std::string errorTextTyped(std::string_view typed) const;
    // Every [MacState] text the state word matches, each followed by CR LF.
    std::string macStateText(unsigned short word) const;
    // "ErrorCode: e3000 Main motor clockwise fail." for a reply's status and code.
    std::string errorLine(char status, unsigned int code) const;

    const std::filesystem::path& languageFile() const { return file_; }

  private:
    std::filesystem::path file_;
    std::array<std::array<std::string, kEntries>, ArrayCount> arrays_{};
};

}  // namespace vr31bench
