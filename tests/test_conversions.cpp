/*
 * Checks the conversions from raw hardware-monitor register bytes to voltages, fan speeds and
 * temperatures, together with the text shown for them. Most tests walk a local array of rows, pass
 * the row's name to the assertion as its label, and use EXPECT so that one wrong row doesn't hide
 * the rest. The last test replays a tab-separated table from disk and compares both the text and
 * the exact bits of the double behind it. The tests share only constant chip flags and small
 * stateless helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/Conversions.h"

namespace {

// The chip cases that select a formula. The AS99127F is told by the bool alone and carries no
// Winbond model, so a conversion has to look at both fields; `unnamed` has neither and expects the
// same results as the W83781D wherever both are tested.
constexpr Chip_Flags unnamed{false, Winbond_Model::None};
constexpr Chip_Flags w83781d{false, Winbond_Model::W83781D};
constexpr Chip_Flags w83782d{false, Winbond_Model::W83782D};
constexpr Chip_Flags as99127f{true, Winbond_Model::None};

// Fixes the separator to a point, so the expected texts don't depend on the locale.
std::string volt(double v) { return Text_Volt(v, "."); }

struct Volt_Row {
    const char* name;
    // One signature for all conversions, so that a single loop can call them; the flags are passed
    // even where the formula has no use for them.
    double (*convert)(std::uint8_t, const Chip_Flags&);
    std::uint8_t raw;
    Chip_Flags flags;
    const char* text;
};

// These four adapt conversions that take only the byte to the signature of Volt_Row's pointer,
// dropping the flags.
double plain(std::uint8_t v, const Chip_Flags&) { return conv::Volt_Plain(v); }
double plus5(std::uint8_t v, const Chip_Flags&) { return conv::Volt_5V(v); }
double vbat(std::uint8_t v, const Chip_Flags&) { return conv::Volt_Bat(v); }
double v5sb(std::uint8_t v, const Chip_Flags&) { return conv::Volt_5VSB(v); }

TEST(Conversions, Voltages)
{
    // The same byte is run through several chips because the scaling differs: 208 at 0x25 is
    // -11.57, -5.76 or -28.58 V. The rows with raw 0 on the negative inputs make sure that zero is
    // never shown as "-0.00".
    const Volt_Row rows[] = {
        {"VCOREA 208", plain, 208, unnamed, "3.33"},
        {"VCOREA 0", plain, 0, unnamed, "0.00"},
        {"VCOREA 255", plain, 255, unnamed, "4.08"},
        {"+5V 208", plus5, 208, unnamed, "5.59"},
        {"+12V 208 unnamed", conv::Volt_12V, 208, unnamed, "12.65"},
        {"+12V 208 W83781D", conv::Volt_12V, 208, w83781d, "12.65"},
        {"+12V 208 W83782D", conv::Volt_12V, 208, w83782d, "12.65"},
        {"+12V 208 AS99127F", conv::Volt_12V, 208, as99127f, "13.41"},
        {"0x25 208 unnamed", conv::Volt_Minus5, 208, unnamed, "-11.57"},
        {"0x25 208 W83781D", conv::Volt_Minus5, 208, w83781d, "-11.57"},
        {"0x25 208 AS99127F", conv::Volt_Minus5, 208, as99127f, "-5.76"},
        {"0x25 208 W83782D", conv::Volt_Minus5, 208, w83782d, "-28.58"},
        {"0x26 208 unnamed", conv::Volt_Minus12, 208, unnamed, "-5.01"},
        {"0x26 208 W83781D", conv::Volt_Minus12, 208, w83781d, "-5.01"},
        {"0x26 208 AS99127F", conv::Volt_Minus12, 208, as99127f, "-12.00"},
        {"0x26 208 W83782D", conv::Volt_Minus12, 208, w83782d, "-45.81"},
        {"0x25 0 unnamed", conv::Volt_Minus5, 0, unnamed, "0.00"},
        {"0x25 0 AS99127F", conv::Volt_Minus5, 0, as99127f, "0.00"},
        {"0x25 0 W83782D", conv::Volt_Minus5, 0, w83782d, "0.00"},
        {"0x26 0 unnamed", conv::Volt_Minus12, 0, unnamed, "0.00"},
        {"0x26 0 AS99127F", conv::Volt_Minus12, 0, as99127f, "0.00"},
        {"0x26 0 W83782D", conv::Volt_Minus12, 0, w83782d, "0.00"},
        {"0x25 255 W83782D", conv::Volt_Minus5, 255, w83782d, "-35.04"},
        {"VBAT 188", vbat, 188, unnamed, "3.01"},
        {"+5VSB 186", v5sb, 186, unnamed, "5.00"},
    };
    for (const auto& r : rows) EXPECT_EQ(volt(r.convert(r.raw, r.flags)), r.text) << r.name;
}

// Each fan's divisor from the registers that hold it: the examples of 0x47
// at power-on (0x4B bits 6..7 = 01, 0x5D = 0), fan 3's two bits in 0x4B, and
// the third bit in 0x5D only on a chip that has one.
TEST(Conversions, FanDivisors)
{
    struct Row {
        const char* name;
        std::uint8_t reg47, reg4b, reg5d;
        bool third_bit;
        conv::Fan_Divisors want;
    };
    // A divisor is 2 to the power of a code: two low bits, plus 4 if the third bit counts. 0x47
    // holds fan 1 in bits 4..5 and fan 2 in bits 6..7; 0x5D holds the third bits in 5..7. So 0x10,
    // 0xC0, 0xE0 give codes 1+4, 0+4 and 3+4, hence 32, 16 and 128.
    const Row rows[] = {
        {"all bits 0", 0x00, 0x00, 0x00, true, {1, 1, 1}},
        {"power-on", 0x50, 0x44, 0x00, true, {2, 2, 2}},
        {"0x47 0xB0", 0xB0, 0x44, 0x00, false, {8, 4, 2}},
        {"0x47's low bits are no divisor's", 0x0F, 0x3F, 0x00, true, {1, 1, 1}},
        {"fan 3 by 8", 0x50, 0xC0, 0x00, false, {2, 2, 8}},
        {"32, 16, 128", 0x10, 0xC0, 0xE0, true, {32, 16, 128}},
        {"third bits alone", 0x00, 0x00, 0xE0, true, {16, 16, 16}},
        {"0x5D's other bits are no divisor's", 0x00, 0x00, 0x1F, true, {1, 1, 1}},
        {"no third bit on a W83781D or AS99127F", 0xF0, 0xC0, 0xE0, false, {8, 8, 8}},
    };
    for (const auto& r : rows) EXPECT_EQ(conv::Fan_Divisor(r.reg47, r.reg4b, r.reg5d, r.third_bit), r.want) << r.name;
}

TEST(Conversions, Fans)
{
    struct Row {
        const char* name;
        std::uint8_t count;
        unsigned divisor;
        const char* text;
    };
    // The speed is 1350000 / (count * divisor), cut and not rounded: 254 by 1 is 5314.96 and shows
    // 5314. Counts 0 and 255 are no measurement whatever the divisor, and show "n.p.".
    const Row rows[] = {
        {"150/2", 150, 2, "4500"},        {"254/1 truncated", 254, 1, "5314"}, {"1/1", 1, 1, "1350000"},
        {"254/8", 254, 8, "664"},         {"0 not present", 0, 1, "n.p."},     {"0 with divisor 8", 0, 8, "n.p."},
        {"255 not present", 255, 2, "n.p."}, {"255 divisor 1", 255, 1, "n.p."}, {"153/2", 153, 2, "4411"},
        {"209/32", 209, 32, "201"},       {"192/16", 192, 16, "439"},          {"210/128", 210, 128, "50"},
        {"254/128", 254, 128, "41"},
    };
    for (const auto& r : rows) EXPECT_EQ(Text_Fan(conv::Fan_RPM(r.count, r.divisor)), r.text) << r.name;
}

// The limits by their readings' formulas: a fan's lowest count, Temp 01's
// signed byte shown 8 degrees up as its reading is, the outputs' LM75 words.
TEST(Conversions, Limits)
{
    EXPECT_EQ(conv::Fan_Min_RPM(225, 2), 3000);
    EXPECT_EQ(conv::Fan_Min_RPM(210, 128), 50);
    // Unlike a reading, a limit of 255 is a real value, 0 RPM, while a count of 0 yields an empty
    // optional; callers must keep the two apart.
    EXPECT_EQ(conv::Fan_Min_RPM(255, 8), 0) << "no count: any fan is above it";
    EXPECT_EQ(conv::Fan_Min_RPM(0, 2), std::nullopt) << "0: no limit";
    EXPECT_EQ(conv::Temp1_Limit(60), 68.0);
    EXPECT_EQ(conv::Temp1_Limit(0x80), -120.0) << "signed: -128";
    EXPECT_EQ(conv::Temp1_Limit(0xFF), 7.0);
    EXPECT_EQ(conv::Temp_Limit(80, 0x00), 80.0);
    EXPECT_EQ(conv::Temp_Limit(75, 0x80), 75.5);
    // The half degree is added to the signed whole part, so 0xFF with 0x80 is -1 + 0.5, not -1.5.
    EXPECT_EQ(conv::Temp_Limit(0xFF, 0x80), -0.5);
    EXPECT_EQ(conv::Temp_Limit(0x80, 0x00), -128.0);
}

TEST(Conversions, HalfDegree)
{
    // Only bit 7 counts; the lower seven bits are ignored.
    EXPECT_EQ(conv::Half_Degree(0x80), 0.5);
    EXPECT_EQ(conv::Half_Degree(0xFF), 0.5);
    EXPECT_EQ(conv::Half_Degree(0x7F), 0.0);
    EXPECT_EQ(conv::Half_Degree(0x00), 0.0);
}

TEST(Formatting, FixedPatterns)
{
    struct Row {
        const char* name;
        double value;
        int decimals, int_digits;
        const char* separator;
        const char* text;
    };
    // int_digits is a minimum filled with zeros, not a width: 8.0 becomes "08.0" but 100.0 keeps
    // its three digits. The ties are values a double holds exactly, so they really test the
    // rounding: half-to-even would turn 0.125 into "0.12".
    const Row rows[] = {
        {"two decimals", 3.328, 2, 1, ".", "3.33"},
        {"leading zero kept", 0.016, 2, 1, ".", "0.02"},
        {"negative", -11.571456, 2, 1, ".", "-11.57"},
        {"negative zero", -0.0, 2, 1, ".", "0.00"},
        {"rounds to zero from below", -0.004, 2, 1, ".", "0.00"},
        {"tie away from zero", 0.125, 2, 1, ".", "0.13"},
        {"negative tie away from zero", -0.125, 2, 1, ".", "-0.13"},
        {"tie at one decimal", 40.25, 1, 1, ".", "40.3"},
        {"two integer digits", 8.0, 1, 2, ".", "08.0"},
        {"three integer digits", 100.0, 1, 2, ".", "100.0"},
        {"no thousands separator", 1234.5, 1, 1, ".", "1234.5"},
        {"comma", 3.328, 2, 1, ",", "3,33"},
        {"multi-byte separator", 40.5, 1, 1, "\u066B", "40\u066B5"},
        // Wider than any reading, but every double gets its true digits.
        {"the largest double", 1.7976931348623157e308, 2, 1, ".",
         "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953"
         "514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236"
         "903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.00"},
        {"infinity", HUGE_VAL, 2, 1, ".", "n.p."},
        {"not a number", std::nan(""), 1, 2, ".", "n.p."},
    };
    for (const auto& r : rows) EXPECT_EQ(Format_Fixed(r.value, r.decimals, r.int_digits, r.separator), r.text) << r.name;
}

// Every text of every conversion for every raw byte, with both separators,
// and the double behind it, against the table made from the formulas' own
// double arithmetic. The i386 build (x87, no SSE) must give the same table.
TEST(Conversions, FullRangeTable)
{
    using Volt = double (*)(std::uint8_t, const Chip_Flags&);
    // The keys are the names in the table's first column; a voltage name absent here would fall
    // through to the temperature branch below.
    const std::map<std::string, std::pair<Volt, Chip_Flags>> volts = {
        {"plain", {plain, unnamed}},
        {"5V", {plus5, unnamed}},
        {"12V", {conv::Volt_12V, w83781d}},
        {"12V_AS99127F", {conv::Volt_12V, as99127f}},
        {"minus5", {conv::Volt_Minus5, unnamed}},
        {"minus5_AS99127F", {conv::Volt_Minus5, as99127f}},
        {"minus5_W83782D", {conv::Volt_Minus5, w83782d}},
        {"minus12", {conv::Volt_Minus12, w83781d}},
        {"minus12_AS99127F", {conv::Volt_Minus12, as99127f}},
        {"minus12_W83782D", {conv::Volt_Minus12, w83782d}},
    };
    std::ifstream in(KORVEX_CONVERSION_TABLE);
    // Stops the test at once, since without the table there is nothing to compare.
    ASSERT_TRUE(in) << KORVEX_CONVERSION_TABLE;
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, raw_text, dot, comma, value_text;
        // The columns are name, raw byte, text with a point, text with a comma, and the double.
        // The last one can't be empty, as getline would then extract nothing and fail; "-" stands
        // for no value.
        ASSERT_TRUE(std::getline(fields, name, '\t') && std::getline(fields, raw_text, '\t') &&
                    std::getline(fields, dot, '\t') && std::getline(fields, comma, '\t') &&
                    std::getline(fields, value_text, '\t'))
            << line;
        const auto raw = static_cast<std::uint8_t>(std::stoi(raw_text));
        double want = 0;
        // from_chars ignores the locale and gives the nearest double, which the bit comparison
        // below relies on.
        if (value_text != "-") std::from_chars(value_text.data(), value_text.data() + value_text.size(), want);
        double got = 0;
        if (const auto v = volts.find(name); v != volts.end()) {
            got = v->second.first(raw, v->second.second);
            EXPECT_EQ(Text_Volt(got, "."), dot) << line;
            EXPECT_EQ(Text_Volt(got, ","), comma) << line;
        } else if (name.rfind("fan/", 0) == 0) {
            // The divisor follows the four characters of "fan/", so "fan/8" gives 8.
            const auto divisor = static_cast<unsigned>(std::stoi(name.substr(4)));
            EXPECT_EQ(Text_Fan(conv::Fan_RPM(raw, divisor)), dot) << line;
            // Fan rows have only their text checked: they skip the bit comparison and aren't
            // counted in `rows`.
            continue;
        } else {
            const bool temp1 = name == "temp1";
            // Temperatures take the raw byte as unsigned. Temp1 is shown 8 degrees up with at
            // least two integer digits, so raw 0 reads "08.0".
            got = raw + (temp1 ? 8 : 0) + (name == "temp_half" ? conv::Half_Degree(0x80) : conv::Half_Degree(0));
            EXPECT_EQ(Format_Fixed(got, 1, temp1 ? 2 : 1, "."), dot) << line;
            EXPECT_EQ(Format_Fixed(got, 1, temp1 ? 2 : 1, ","), comma) << line;
        }
        // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal, and copying from
        // memory compares the stored 64-bit value, not a wider x87 register.
        std::uint64_t got_bits = 0, want_bits = 0;
        std::memcpy(&got_bits, &got, sizeof got);
        std::memcpy(&want_bits, &want, sizeof want);
        EXPECT_EQ(got_bits, want_bits) << line << ": got " << got;
        ++rows;
    }
    // Ten voltage conversions over all 256 bytes and three temperature series of 100 rows, 2860 in
    // all; a shortened table would otherwise pass unnoticed.
    EXPECT_EQ(rows, 10 * 256 + 3 * 100);
}

}  // namespace
