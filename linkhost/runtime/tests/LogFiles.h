// Test helpers for trace files: whole-file reads, CR LF line splitting and the line pattern.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace linkhost::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines without their CR LF; a last line without CR LF is returned with a "<cut>" mark.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<cut>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The text after the level word of a trace line, or "<bad line>" when the line is not one.
inline std::string TextOf(const std::string& line, std::string* level = nullptr) {
    static const std::regex pattern(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\](SYSTEM|ERROR|WARNING|INFO): (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return "<bad line>";
    if (level) *level = m[1];
    return m[2];
}

inline std::vector<std::string> TextsOf(const std::filesystem::path& path) {
    std::vector<std::string> texts;
    for (const auto& line : SplitLines(ReadFile(path))) texts.push_back(TextOf(line));
    return texts;
}

}  // namespace linkhost::testing
