/*
 * Checks the text that the shared helpers make: fixed-width and unpadded hexadecimal, the right
 * end of a string, and the trace line of one port access.
 */
#include <gtest/gtest.h>

#include "common/MyUtils.h"
#include "ports/Port_IO.h"

namespace {

TEST(MyUtils, HexStr)
{
    struct Row {
        std::uint32_t value;
        std::uint16_t digits;
        const char* text;
    };
    // The digit count is an exact width: 2 in two digits gains a zero, 0x12345 in four loses its
    // top digit to become "2345", and twelve digits pad an eight-digit value with four zeros.
    const Row rows[] = {{0x8086, 4, "8086"}, {2, 2, "02"},     {0x1F, 2, "1F"},   {0xE800, 4, "E800"},
                        {0, 4, "0000"},      {0x12345, 4, "2345"}, {0xABCDEF12u, 8, "ABCDEF12"},
                        {0xABCDEF12u, 12, "0000ABCDEF12"}};
    for (const auto& r : rows) EXPECT_EQ(Hex_Str(r.value, r.digits), r.text) << r.value << "/" << r.digits;
}

TEST(MyUtils, RightStrKeepsTheWholeTextWhenCountIsNotSmaller)
{
    EXPECT_EQ(RightStr("abcdef", 2), "ef");
    EXPECT_EQ(RightStr("abcdef", 6), "abcdef");
    EXPECT_EQ(RightStr("abcdef", 9), "abcdef");
    EXPECT_EQ(RightStr("abcdef", 0), "");
    EXPECT_EQ(Hex_Unpadded(0), "0");
    EXPECT_EQ(Hex_Unpadded(0x5CA3), "5CA3");
}

TEST(PortTrace, LineFormat)
{
    EXPECT_EQ(Format_Port_Access({Port_Dir::Out, 32, 0x0CF8, 0x80000000u}), "out32 0x0CF8 0x80000000");
    EXPECT_EQ(Format_Port_Access({Port_Dir::In, 8, 0xE800, 0x00}), "in8 0xE800 0x00");
    EXPECT_EQ(Format_Port_Access({Port_Dir::Out, 16, 0xE805, 0x80}), "out16 0xE805 0x0080");
    EXPECT_EQ(Format_Port_Access({Port_Dir::In, 32, 0x0CFC, 0xFFFFFFFFu}), "in32 0x0CFC 0xFFFFFFFF");
}

}  // namespace
