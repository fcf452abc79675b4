// String arrays and the module's error-code and machine-state texts, read from a language file.
#include "vr31bench/Texts.h"

#include <cstdio>

#include "vr31bench/LangManager.h"

namespace vr31bench {
namespace {

// The order must match the CTexts::Array values, since load and at index arrays_ by them.
constexpr const char* kArrayNames[CTexts::ArrayCount] = {
    "g_strCommon", "g_strCommunication", "g_strTab1", "g_strTab2",
    "g_strTab3",   "g_strTab4",          "g_strTab5"};

// snprintf cuts the result to the 64-byte buffer, so text beyond 63 characters is dropped.
std::string format(const char* pattern, auto... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

}  // namespace

void CTexts::load() {
    for (int a = 0; a < ArrayCount; ++a) {
        for (int i = 0; i < kEntries; ++i) {
            // Keys such as g_strTab1[3] are read from the String section.
            arrays_[a][i] = readLanguageText(file_, "String", format("%s[%d]", kArrayNames[a], i));
            // An entry reading END stops that array. END itself stays stored, and later slots keep
            // whatever they held before.
            if (arrays_[a][i] == "END") break;
        }
    }
}

const std::string& CTexts::at(Array array, int index) const {
    static const std::string empty;
    // An array or index out of range returns a shared empty string.
    if (array < 0 || array >= ArrayCount || index < 0 || index >= kEntries) return empty;
    return arrays_[array][index];
}

std::string CTexts::errorText(unsigned int code) const {
    // The code is written in upper-case hex without leading zeros, so 0x3000 reads the key
    // g_ErrorCode_3000.
    return readLanguageText(file_, "ErrorCode", format("g_ErrorCode_%X", code));
}

std::string CTexts::errorTextTyped(std::string_view typed) const {
    // The typed text follows the prefix as given, so it must match the key's case and digits.
    return readLanguageText(file_, "ErrorCode", "g_ErrorCode_" + std::string(typed));
}

std::string CTexts::macStateText(unsigned short word) const {
    const unsigned b0 = word & 0xFF;
    const unsigned b1 = (word >> 8) & 0xFF;
    std::string out;
    auto add = [&](int byte, unsigned mask, unsigned value) {
        const std::string text = readLanguageText(
            file_, "MacState", format("g_MacState_%d_%.2X_%.2X", byte, mask, value));
        if (text != kNotFound) out += text + "\r\n";
    };
    // Byte 0 is looked up in four bit groups and byte 1 bit by bit; for word 0x0003 the first key
    // is g_MacState_0_0F_03. Missing texts are skipped, and each found text ends with CR LF.
    for (unsigned mask : {0x0Fu, 0x30u, 0x40u, 0x80u}) add(0, mask, b0 & mask);
    for (unsigned mask = 0x01; mask <= 0x80; mask <<= 1) add(1, mask, b1 & mask);
    return out;
}

std::string CTexts::errorLine(char status, unsigned int code) const {
    // Example: status 's' with code 0x3000 gives common(7), a space, s3000, a space and the error
    // text.
    return common(7) + " " + status + format("%.4X", code) + " " + errorText(code);
}

}  // namespace vr31bench
