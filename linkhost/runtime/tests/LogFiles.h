// Test helpers for trace files: whole-file reads, CR LF line splitting and the line pattern.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace linkhost::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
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

// The text after the level word of a trace line, or "<bad line>" when the line is not one
// ("YYYY-MM-DD hh:mm:ss.mmm [thread]LEVEL: text").
inline std::string TextOf(const std::string& line, std::string* level = nullptr) {
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd [";
    const std::size_t shapeLength = sizeof kShape - 1;
    if (line.size() < shapeLength) return "<bad line>";
    for (std::size_t i = 0; i < shapeLength; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return "<bad line>";
    }
    std::size_t at = shapeLength;
    const std::size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == digits || at >= line.size() || line[at] != ']') return "<bad line>";
    ++at;
    for (const char* word : {"SYSTEM", "ERROR", "WARNING", "INFO"}) {
        const std::string prefix = std::string(word) + ": ";
        if (line.compare(at, prefix.size(), prefix) == 0) {
            if (level) *level = word;
            return line.substr(at + prefix.size());
        }
    }
    return "<bad line>";
}

inline std::vector<std::string> TextsOf(const std::filesystem::path& path) {
    std::vector<std::string> texts;
    for (const auto& line : SplitLines(ReadFile(path))) texts.push_back(TextOf(line));
    return texts;
}

}  // namespace linkhost::testing
