#pragma once
// Small string helpers shared by every layer: the one hexadecimal formatter
// of the programs.
#include <cstdint>
#include <string>

// The last `count` characters of `text`; the whole text when count is not
// smaller than its length.
std::string RightStr(const std::string& text, std::size_t count);

// Upper-case hexadecimal, zero-padded or cut to the last `digits` digits:
// Hex_Str(0x8086, 4) == "8086", Hex_Str(2, 2) == "02".
std::string Hex_Str(std::uint32_t value, std::uint16_t digits);

// Upper-case hexadecimal without leading zeros: 0x5CA3 -> "5CA3", 0 -> "0".
std::string Hex_Unpadded(std::uint64_t value);

// `text` with A..F as a..f: hexadecimal as sysfs spells it ("0000:00:1f.3").
std::string Lower_Hex(std::string text);
