#pragma once
// The sensor conversions: pure functions from a raw register byte to a value,
// and the one formatting step that turns a value into display text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Records.h"


namespace conv {

// Volts; the ADC step is 16 mV and the factors are the boards' resistor dividers.
double Volt_Plain(std::uint8_t v);                      // VCOREA, VINR0, +3.3V
double Volt_5V(std::uint8_t v);                         // +5V
double Volt_12V(std::uint8_t v, const Chip_Flags& f);   // +12V
double Volt_Minus5(std::uint8_t v, const Chip_Flags& f);   // register 0x25
double Volt_Minus12(std::uint8_t v, const Chip_Flags& f);  // register 0x26
double Volt_Bat(std::uint8_t v);                        // VBAT
double Volt_5VSB(std::uint8_t v);                       // +5VSB

// Each fan's divisor as the chip holds it: its low two bits in register
// 0x47 (bits 4..5 fan 1, 6..7 fan 2) and 0x4B (bits 6..7 fan 3); on a chip
// with a third bit, that bit in bank 0's 0x5D (bits 5, 6, 7). 1..8, or
// 1..128 with the third bit.
struct Fan_Divisors {
    unsigned fan1;
    unsigned fan2;
    unsigned fan3;
    bool operator==(const Fan_Divisors&) const = default;
};
Fan_Divisors Fan_Divisor(std::uint8_t reg47, std::uint8_t reg4b, std::uint8_t reg5d, bool third_bit);

// Revolutions per minute, truncated; nothing when the count says no fan
// (0: never counted, 0xFF: the counter overflowed, the fan stands still).
std::optional<long> Fan_RPM(std::uint8_t count, unsigned divisor);

// 0.5 when bit 7 of a temperature's low byte is set.
double Half_Degree(std::uint8_t low_byte);

// The limits, each by its reading's own formula. A fan's lowest count
// (0x3B..0x3D) under its divisor: 255 (no count) is 0 RPM, 0 no limit.
std::optional<long> Fan_Min_RPM(std::uint8_t count, unsigned divisor);
// Temp 01's over-temperature and hysteresis (0x39, 0x3A): signed degrees,
// shown 8 degrees above, as its reading is.
double Temp1_Limit(std::uint8_t reg);
// An LM75 word's limit (banks 1 and 2, 0x53..0x56): signed degrees and the
// half in bit 7 of the second byte.
double Temp_Limit(std::uint8_t degrees, std::uint8_t low_byte);

}  // namespace conv

// `value` rounded to `decimals` places, halves away from zero, at least
// `int_digits` integer digits, no sign on a value that rounds to zero, no
// thousands separator, `separator` between the integer and the decimals.
// Never touches the C or C++ locale.
std::string Format_Fixed(double value, int decimals, int int_digits, std::string_view separator);

// The display texts.
std::string Text_Volt(double volts, std::string_view separator);  // "#0.00"
std::string Text_Fan(std::optional<long> rpm);                     // digits, or "n.p."

// The decimal separator of the user's locale: the first character of its
// radix, from the environment as a POSIX program sees it (LC_ALL, else
// LC_NUMERIC, else LANG); "." when none is set or it is not installed.
std::string Read_Decimal_Separator();

// True for a text that can stand as a decimal separator: one ASCII
// punctuation character but a sign, or the Arabic decimal separator or
// comma, or the middle dot. Nothing invisible or bidirectional.
bool Is_Decimal_Separator(std::string_view text);

// True for one well-formed UTF-8 character that is neither a control
// character nor a digit nor a sign.
bool Is_Printable_Character(std::string_view text);
