// The Win32 rules for copying a profile result into a caller's buffer: one string truncated to
// size - 1, or a NUL-separated list cut inside a name and ended by two NULs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::profile::detail {

// Copies `s` and a NUL; returns the characters copied. Size 0 leaves the buffer alone.
template <typename CharT>
std::uint32_t copyString(std::basic_string_view<CharT> s, CharT* buffer, std::uint32_t size) {
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(s.size(), size - 1);
    std::copy_n(s.data(), n, buffer);
    buffer[n] = CharT{};
    return static_cast<std::uint32_t>(n);
}

// Copies each item with its NUL and one more NUL at the end; returns the characters before that
// last NUL. An item that does not fit together with the final NUL (even exactly) is cut so that
// two NULs end the buffer, and size - 2 is returned, as Windows does. Empty items are skipped:
// they would end the list early.
template <typename CharT>
std::uint32_t copyList(const std::vector<std::basic_string<CharT>>& items, CharT* buffer,
                       std::uint32_t size) {
    if (size == 0) return 0;
    if (size == 1) {
        buffer[0] = CharT{};
        return 0;
    }
    std::size_t room = size - 1;  // one place stays for the final NUL
    CharT* p = buffer;
    for (const auto& item : items) {
        if (item.empty()) continue;
        const std::size_t need = item.size() + 1;
        if (need >= room) {
            p = std::copy_n(item.data(), room - 1, p);
            *p++ = CharT{};
            *p = CharT{};
            return size - 2;
        }
        p = std::copy_n(item.data(), item.size(), p);
        *p++ = CharT{};
        room -= need;
    }
    *p = CharT{};
    return static_cast<std::uint32_t>(p - buffer);
}

}  // namespace kova::profile::detail
