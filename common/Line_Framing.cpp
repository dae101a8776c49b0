/*
 * Cuts the bytes gathered by append into whole lines, with discarding_ carrying an overlong line's
 * state from one call to the next.
 */
#include "common/Line_Framing.h"

std::optional<Line_Framing::Line> Line_Framing::next()
{
    for (;;) {
        const auto nl = buf_.find('\n');
        if (nl == std::string::npos) {
            if (buf_.size() > max_bytes_) {
                // Emptying the buffer each time keeps an endless line from growing it; discarding_
                // lets the marker out only once.
                buf_.clear();
                if (!discarding_) {
                    discarding_ = true;
                    return Line{{}, true};
                }
            }
            return std::nullopt;
        }
        std::string text = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (discarding_) {
            discarding_ = false;  // the rest of the long line; said already
            continue;
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.size() > max_bytes_) return Line{{}, true};
        return Line{std::move(text), false};
    }
}
