/*
 * Formats and recases hexadecimal text by hand, without the C locale.
 */
#include "common/MyUtils.h"

#include <charconv>

std::string RightStr(const std::string& text, std::size_t count)
{
    return count < text.size() ? text.substr(text.size() - count) : text;
}

std::string Hex_Unpadded(std::uint64_t value)
{
    // Sixteen digits hold the largest 64-bit value, so to_chars cannot run out of room.
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
    (void)ec;
    std::string s(buf, end);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Hex_Str(std::uint32_t value, std::uint16_t digits)
{
    // For value 2 and two digits, "000000002" is cut to "02".
    return RightStr("00000000" + Hex_Unpadded(value), digits);
}

std::string Lower_Hex(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}
