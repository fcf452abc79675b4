// Find in the viewer's list: a byte-wise, case-sensitive search of the messages in display order
// that remembers where the last match was (by row number, which never repeats), so that a second
// OK with the same text steps to the next match and, after the last, keeps reporting "not found"
// until the text changes or the dialog is opened again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tailscope {

class FindState {
  public:
    // The displayed rows as the search sees them.
    struct Rows {
        std::size_t count;
        std::function<std::uint64_t(std::size_t)> number;
        std::function<std::string_view(std::size_t)> message;
    };

    // Opening the dialog forgets the previous search.
    void reset() { *this = FindState(); }
    // The index of the row found, or nothing (show the not-found box).
    std::optional<std::size_t> findNext(std::string_view text, const Rows& rows);

  private:
    std::string lastText_;
    std::uint64_t afterNumber_ = 0;  // the next search starts after the row with this number
    bool started_ = false;
    bool exhausted_ = false;
};

}  // namespace tailscope
