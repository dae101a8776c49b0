#pragma once
// How the helper and the window frame their lines on the pipe, both ends
// alike: one JSON object a line, ended by "\n" (a "\r" before it is
// dropped). A line longer than the reader's bound is dropped whole, however
// long it grows, and comes out once as an oversized marker.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class Line_Framing {
public:
    explicit Line_Framing(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    struct Line {
        std::string text;
        bool oversized = false;
    };
    void append(const char* data, std::size_t n) { buf_.append(data, n); }
    std::size_t buffered() const { return buf_.size(); }
    void clear()
    {
        buf_.clear();
        discarding_ = false;
    }
    // The next whole line, or nothing until more has come.
    std::optional<Line> next();

    // A line as it goes on the pipe.
    static std::string Frame(std::string_view line) { return std::string(line) + '\n'; }

private:
    std::size_t max_bytes_;
    std::string buf_;
    bool discarding_ = false;  // inside a line that was too long
};
