// Text of this platform: the system ANSI code page setting, conversions between that code page,
// UTF-8 and UTF-16, and ASCII case-insensitive comparison of names.
// Not here: file encodings with byte-order marks (platform/profile reads those) or locales.
#pragma once

#include <string>
#include <string_view>

namespace kova::text {

// The code pages this platform knows. 65001 is UTF-8; 936 (GBK) and 1252 (Western European) are
// converted through the C library's iconv.
inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageWestern = 1252;

bool isSupportedCodePage(int codePage) noexcept;

// ---------------------------------------------------------------------------------------------
// The system ANSI code page.
//
// The setting is the REG_SZ value "ACP" (for example "65001", "936", "1252") under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage of the system root's registry,
// where Windows administrators expect it; a REG_DWORD is accepted too. A missing, unreadable or
// unsupported value means 65001 (UTF-8). As on Windows, a process reads the setting once, on first
// use; a change takes effect in processes started afterwards (or after reloadAnsiCodePage()).
inline constexpr std::string_view kCodePageKey =
    "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
inline constexpr std::string_view kCodePageValue = "ACP";

// The code page in force for this process: the override when one is set, else the setting.
// Cheap after the first call (one atomic load). Thread-safe.
int ansiCodePage();

// A process-local override for tests and programs that must not depend on the machine's setting.
// 0 removes it. Returns false (and changes nothing) for an unsupported code page.
bool setAnsiCodePageOverride(int codePage);

// Forgets the setting read earlier, so the next ansiCodePage() reads the registry again.
void reloadAnsiCodePage();

// Whether `byte` starts a two-byte character in `codePage` (only 936 has such bytes here).
bool isLeadByte(unsigned char byte, int codePage) noexcept;

// ---------------------------------------------------------------------------------------------
// Conversions. They behave like MultiByteToWideChar and WideCharToMultiByte without the strict
// flags: they never fail on bad input. A byte sequence that is not valid in the source encoding
// becomes U+FFFD (one per maximal invalid subsequence in UTF-8, one per offending byte in 936 and
// 1252, including the five bytes 1252 leaves undefined); an unpaired UTF-16 surrogate becomes
// U+FFFD in UTF-8 and '?' in 936 or 1252; a character the target code page cannot hold becomes
// '?'. `replaced`, when given, is set to whether any such substitution happened.
// An unsupported code page gives an empty result, replaced = true and last error 87.

std::u16string utf8ToUtf16(std::string_view utf8, bool* replaced = nullptr);
std::string utf16ToUtf8(std::u16string_view utf16, bool* replaced = nullptr);

std::u16string toUtf16(std::string_view bytes, int codePage, bool* replaced = nullptr);
std::string fromUtf16(std::u16string_view utf16, int codePage, bool* replaced = nullptr);

std::string toUtf8(std::string_view bytes, int codePage, bool* replaced = nullptr);
std::string fromUtf8(std::string_view utf8, int codePage, bool* replaced = nullptr);

// The same in the ANSI code page in force.
std::u16string ansiToUtf16(std::string_view ansi, bool* replaced = nullptr);
std::string utf16ToAnsi(std::u16string_view utf16, bool* replaced = nullptr);
std::string ansiToUtf8(std::string_view ansi, bool* replaced = nullptr);
std::string utf8ToAnsi(std::string_view utf8, bool* replaced = nullptr);

// ---------------------------------------------------------------------------------------------
// ASCII case. Only the letters A-Z and a-z are folded, as Windows compares the ASCII names of
// sections, keys, registry keys and files; every other byte is compared by value, unsigned. Names
// are folded to lower case, so '_' (0x5F) sorts after 'Z' and before 'a' as with _stricmp. With a
// double-byte code page (936) the second byte of a two-byte character is never folded: it may lie
// in the ASCII letter range without being a letter. The default code page, UTF-8, needs no such
// care because no byte of a multi-byte UTF-8 character is below 0x80.

constexpr char foldAsciiChar(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
std::string foldAsciiCase(std::string_view s, int codePage = kCodePageUtf8);
// <0, 0 or >0 as the folded texts compare.
int compareIgnoreAsciiCase(std::string_view a, std::string_view b,
                           int codePage = kCodePageUtf8) noexcept;
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b,
                           int codePage = kCodePageUtf8) noexcept;

}  // namespace kova::text
