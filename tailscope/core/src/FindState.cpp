// Stepping through matches; rows removed since the last match are simply passed over, because the
// start is a row number rather than a position.
#include "tailscope/FindState.h"

namespace tailscope {

std::optional<std::size_t> FindState::findNext(std::string_view text, const Rows& rows) {
    text = text.substr(0, 254);
    if (!started_ || text != lastText_) {
        lastText_ = std::string(text);
        afterNumber_ = 0;
        started_ = true;
        exhausted_ = false;
    }
    if (exhausted_ || text.empty()) {
        exhausted_ = true;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < rows.count; ++i) {
        if (rows.number(i) <= afterNumber_) continue;
        if (rows.message(i).find(text) != std::string_view::npos) {
            afterNumber_ = rows.number(i);
            return i;
        }
    }
    exhausted_ = true;
    return std::nullopt;
}

}  // namespace tailscope
