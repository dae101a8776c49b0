#include "common/Conversions.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>

namespace conv {

namespace {

// The double nearest num / den (den > 0), ties to even, made from integer
// steps alone. The x87 unit of a Pentium II or III keeps intermediates at 80
// bits and rounds twice on the way to a double, so v * 0.016 * 1.68 can end
// one bit apart from an SSE2 build; a long division cannot.
double nearest_double(std::int64_t num, std::int64_t den)
{
    if (num == 0) return 0.0;
    const bool negative = num < 0;
    auto n = static_cast<std::uint64_t>(negative ? -num : num);
    const auto d = static_cast<std::uint64_t>(den);
    std::uint64_t q = n / d;
    std::uint64_t r = n % d;
    int exponent = 0;
    bool sticky = false;
    // 54 quotient bits: 53 for the significand and one to round on.
    constexpr std::uint64_t low = std::uint64_t{1} << 53;
    constexpr std::uint64_t high = std::uint64_t{1} << 54;
    while (q >= high) {
        sticky = sticky || (q & 1u) != 0;
        q >>= 1;
        ++exponent;
    }
    while (q < low) {
        r <<= 1;
        q <<= 1;
        if (r >= d) {
            r -= d;
            q |= 1u;
        }
        --exponent;
    }
    sticky = sticky || r != 0;
    std::uint64_t significand = q >> 1;
    const bool round_bit = (q & 1u) != 0;
    if (round_bit && (sticky || (significand & 1u) != 0)) ++significand;
    const double magnitude = std::ldexp(static_cast<double>(significand), exponent + 1);
    return negative ? -magnitude : magnitude;
}

// v x 0.016 V (the ADC step) x factor, where factor = mul / div exactly.
double volts(std::uint8_t v, std::int64_t mul, std::int64_t div) { return nearest_double(v * 16 * mul, 1000 * div); }

}  // namespace

// The readings as the formulas say them (v x 0.016 x 1.68 and so on), each
// the double nearest the exact value. For every raw byte of every formula
// that gives the same text as the formula's left-to-right double arithmetic
// (no reading lies near a half), and the same double on every CPU.
double Volt_Plain(std::uint8_t v) { return volts(v, 1, 1); }
double Volt_5V(std::uint8_t v) { return volts(v, 168, 100); }

double Volt_12V(std::uint8_t v, const Chip_Flags& f)
{
    return f.is_as99127f ? volts(v, 4028, 1000) : volts(v, 38, 10);
}

double Volt_Minus5(std::uint8_t v, const Chip_Flags& f)
{
    if (f.is_as99127f) return volts(v, -173, 100);
    // x (-3.6) x 0.8112 / 0.34
    if (f.winbond_kind == Winbond_Model::W83782D) return volts(v, -36 * 8112 * 100, 10 * 10000 * 34);
    return volts(v, -3477, 1000);
}

double Volt_Minus12(std::uint8_t v, const Chip_Flags& f)
{
    if (f.is_as99127f) return volts(v, -3605, 1000);
    // x (-3.6) x 0.6118 / 0.16
    if (f.winbond_kind == Winbond_Model::W83782D) return volts(v, -36 * 6118 * 100, 10 * 10000 * 16);
    return volts(v, -1505, 1000);
}

double Volt_Bat(std::uint8_t v) { return volts(v, 1, 1); }
double Volt_5VSB(std::uint8_t v) { return volts(v, 168, 100); }

Fan_Divisors Fan_Divisor(std::uint8_t reg47, std::uint8_t reg4b, std::uint8_t reg5d, bool third_bit)
{
    const unsigned high = third_bit ? reg5d : 0u;
    const unsigned fan1 = ((reg47 >> 4) & 3u) | ((high >> 3) & 4u);
    const unsigned fan2 = ((reg47 >> 6) & 3u) | ((high >> 4) & 4u);
    const unsigned fan3 = ((reg4b >> 6) & 3u) | ((high >> 5) & 4u);
    return {1u << fan1, 1u << fan2, 1u << fan3};
}

std::optional<long> Fan_RPM(std::uint8_t count, unsigned divisor)
{
    if (count == 0xFF || count == 0) return std::nullopt;
    // Integer division truncates toward zero as the formula does.
    return static_cast<long>(1350000u / (count * divisor));
}

double Half_Degree(std::uint8_t low_byte) { return (low_byte >> 7) * 0.5; }

std::optional<long> Fan_Min_RPM(std::uint8_t count, unsigned divisor)
{
    if (count == 0) return std::nullopt;
    if (count == 0xFF) return 0;
    return Fan_RPM(count, divisor);
}

double Temp1_Limit(std::uint8_t reg) { return static_cast<std::int8_t>(reg) + 8; }

double Temp_Limit(std::uint8_t degrees, std::uint8_t low_byte)
{
    return static_cast<std::int8_t>(degrees) + Half_Degree(low_byte);
}

}  // namespace conv

std::string Format_Fixed(double value, int decimals, int int_digits, std::string_view separator)
{
    // No number to show: as a reading that cannot be had.
    if (!std::isfinite(value) || decimals < 0 || decimals > 20) return "n.p.";
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    // to_chars gives the correctly rounded decimal of the double itself; only
    // an exact tie would round to even there, so look for one and push it up.
    // The buffers hold the widest double there is (309 integer digits).
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, decimals);
    if (res.ec != std::errc{}) return "n.p.";
    std::string digits(buf, res.ptr);
    char wide[1024];
    auto exact = std::to_chars(wide, wide + sizeof wide, magnitude, std::chars_format::fixed, decimals + 330);
    if (exact.ec == std::errc{}) {
        std::string_view rest(wide, static_cast<std::size_t>(exact.ptr - wide));
        rest.remove_prefix(rest.find('.') + 1 + static_cast<std::size_t>(decimals));
        if (!rest.empty() && rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string_view::npos) {
            const double up = magnitude + std::pow(10.0, -decimals) / 2;
            res = std::to_chars(buf, buf + sizeof buf, up, std::chars_format::fixed, decimals);
            if (res.ec == std::errc{}) digits.assign(buf, res.ptr);
        }
    }
    const auto point = digits.find('.');
    std::string integer = digits.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string{} : digits.substr(point + 1);
    if (static_cast<int>(integer.size()) < int_digits)
        integer.insert(0, static_cast<std::size_t>(int_digits) - integer.size(), '0');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    std::string text = negative && !zero ? "-" : "";
    text += integer;
    if (decimals > 0) {
        text += separator;
        text += fraction;
    }
    return text;
}

std::string Text_Volt(double volts, std::string_view separator) { return Format_Fixed(volts, 2, 1, separator); }

std::string Text_Fan(std::optional<long> rpm) { return rpm ? std::to_string(*rpm) : std::string("n.p."); }

std::string Read_Decimal_Separator()
{
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (!name) return ".";
    locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return ".";
    std::string point = nl_langinfo_l(RADIXCHAR, loc);
    freelocale(loc);
    if (point.empty()) return ".";
    // The first character, which in UTF-8 may be several bytes.
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(point[0]);
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    const std::string first = point.substr(0, std::min(len, point.size()));
    return Is_Decimal_Separator(first) ? first : ".";
}

bool Is_Decimal_Separator(std::string_view t)
{
    // ASCII punctuation but the signs: ".", ",", "'" and their like.
    if (t.size() == 1) {
        const char c = t[0];
        const bool punctuation = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                                 (c >= '{' && c <= '~');
        return punctuation && c != '+' && c != '-';
    }
    // The few marks beyond ASCII that locales put in a number: the Arabic
    // decimal separator and comma, and the middle dot. Nothing invisible
    // (U+200B, U+FEFF) and nothing that turns the text around (U+202E).
    return t == "\u066B" || t == "\u060C" || t == "\u00B7";
}

bool Is_Printable_Character(std::string_view t)
{
    if (t.empty() || t.size() > 4) return false;
    const auto lead = static_cast<unsigned char>(t[0]);
    const std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (len != t.size()) return false;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) return false;
    if (len == 1) return lead > 0x20 && lead < 0x7F && !(lead >= '0' && lead <= '9') && lead != '-' && lead != '+';
    // Overlong forms and the C1 controls are no characters to show.
    const auto second = static_cast<unsigned char>(t[1]);
    if (len == 2) return lead >= 0xC2 && !(lead == 0xC2 && second < 0xA0);
    if (len == 3) return !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    return lead <= 0xF4 && !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
}
