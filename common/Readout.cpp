#include "common/Readout.h"

#include <algorithm>
#include <string>

#include "common/Conversions.h"
#include "common/Display.h"

namespace {

// "#0.0" or "#00.0" followed by the degree sign.
std::string celsius(double degrees, int int_digits, std::string_view separator)
{
    return Format_Fixed(degrees, 1, int_digits, separator) + "\u00B0C";
}

// Field f's formula applied to `byte`: its reading, or one of its limits.
double volts_of(const Chip_Flags& flags, std::size_t f, std::uint8_t byte)
{
    switch (f) {
    case field::Volt1:
    case field::Volt2:
    case field::Volt3: return conv::Volt_Plain(byte);
    case field::Volt4: return conv::Volt_5V(byte);
    case field::Volt5: return conv::Volt_12V(byte, flags);
    case field::Volt6: return conv::Volt_Minus5(byte, flags);
    case field::Volt7: return conv::Volt_Minus12(byte, flags);
    case field::VBat: return conv::Volt_Bat(byte);
    default: return conv::Volt_5VSB(byte);
    }
}

double volts(const Sensor_Readout& r, std::size_t f)
{
    const std::uint8_t byte = f == field::VBat ? r.vbat : f == field::V5SB ? r.v5sb : r.in[f];
    return volts_of(r.flags, f, byte);
}

unsigned divisor_of(const Sensor_Readout& r, std::size_t f)
{
    const auto divisors = conv::Fan_Divisor(r.fan_divisors, r.pin_control, r.vbat_monitor, r.flags.fan_divisor_bit2);
    return f == field::Fan1 ? divisors.fan1 : f == field::Fan2 ? divisors.fan2 : divisors.fan3;
}

std::optional<long> rpm(const Sensor_Readout& r, std::size_t f)
{
    return conv::Fan_RPM(r.fan[f - field::Fan1], divisor_of(r, f));
}

// Temp2..Temp5: degrees and the half-degree term. Temp4 and Temp5 give
// whole degrees to a byte read: no half-degree is read from them.
std::pair<std::uint8_t, double> temperature(const Sensor_Readout& r, std::size_t f)
{
    switch (f) {
    case field::Temp2: return {r.temp2, conv::Half_Degree(r.temp2_low)};
    case field::Temp3: return {r.temp3, conv::Half_Degree(r.temp3_low)};
    case field::Temp4: return {r.temp4, 0.0};
    default: return {r.temp5, 0.0};
    }
}

// The AS99127F has no battery or standby input: both are "n.p." whatever was read.
bool not_present(const Sensor_Readout& r, std::size_t f)
{
    return r.how[f] == Reading::Absent || (r.flags.is_as99127f && (f == field::VBat || f == field::V5SB));
}

}  // namespace

Packet_Data Packet_Texts(const Sensor_Readout& r, std::string_view sep)
{
    Packet_Data p;
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        std::string& text = p.*packet_fields[f].member;
        if (not_present(r, f)) {
            text = "n.p.";
        } else if (Is_Voltage_Field(f)) {
            text = Text_Volt(volts(r, f), sep);
        } else if (Is_Fan_Field(f)) {
            text = Text_Fan(rpm(r, f));
        } else if (f == field::Temp1) {
            // Shown 8 degrees above its reading, as the boards it was made for need.
            text = r.temp1 >= 100 ? "0.0 \u00B0C" : celsius(r.temp1 + 8, 2, sep);
        } else {
            // A reading of 100 and above (0x80 and up: below zero in two's
            // complement) is out of range; Temp2's text for it is fixed.
            const auto [t, half] = temperature(r, f);
            if (t < 100) text = celsius(t + half, 1, sep);
            else text = f == field::Temp2 ? "0.0\u00B0C" : celsius(0, 1, sep);
        }
    }
    return p;
}

Packet_Values Packet_Readings(const Sensor_Readout& r)
{
    Packet_Values v;
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        if (r.how[f] != Reading::Read || not_present(r, f)) continue;
        std::optional<double>& value = v.*packet_fields[f].value;
        if (Is_Voltage_Field(f)) {
            value = volts(r, f);
        } else if (Is_Fan_Field(f)) {
            if (const auto n = rpm(r, f)) value = static_cast<double>(*n);
        } else if (f == field::Temp1) {
            if (r.temp1 < 100) value = r.temp1 + 8;
        } else if (const auto [t, half] = temperature(r, f); t < 100) {
            value = t + half;
        }
    }
    return v;
}

namespace {

// Where each chip keeps a reading's alarm bit in its status registers as
// read (Limit_Registers::alarms), and whether it has limits for it.
constexpr unsigned no_bit = 99;
unsigned alarm_bit(Chip_Map map, std::size_t f)
{
    constexpr unsigned voltage_bits[] = {0, 1, 2, 3, 8, 9, 10};
    const bool standby = map == Chip_Map::W83782D || map == Chip_Map::W83627HF;
    if (f <= field::Volt7) return map == Chip_Map::W83783S && f == field::Volt2 ? no_bit : voltage_bits[f];  // no in1
    switch (f) {
    case field::V5SB: return standby ? 16 : no_bit;
    case field::VBat: return standby ? 17 : no_bit;
    case field::Temp1: return 4;
    case field::Temp2: return 5;
    // The W83781D has one bit for its second and third sensors; the W83783S no third.
    case field::Temp3: return map == Chip_Map::W83781D ? 5 : map == Chip_Map::W83783S ? no_bit : 13;
    case field::Fan1: return 6;
    case field::Fan2: return 7;
    case field::Fan3: return 11;
    default: return no_bit;  // Temp4 and Temp5, byte reads of the outputs: none read for them
    }
}

}  // namespace

Packet_Limits Chip_Limits(const Sensor_Readout& r)
{
    Packet_Limits out;
    const Limit_Registers& l = r.limits;
    if (!l.read || r.flags.map == Chip_Map::Unknown) return out;
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        const unsigned bit = alarm_bit(r.flags.map, f);
        if (bit == no_bit || r.how[f] != Reading::Read || not_present(r, f)) continue;
        Reading_Limits& lim = out[f];
        lim.known = true;
        lim.alarm = ((l.alarms >> bit) & 1u) != 0;
        if (Is_Voltage_Field(f)) {
            const std::uint8_t hi = f == field::VBat ? l.vbat_max : f == field::V5SB ? l.v5sb_max : l.in_max[f];
            const std::uint8_t lo = f == field::VBat ? l.vbat_min : f == field::V5SB ? l.v5sb_min : l.in_min[f];
            // A negative rail's formula turns the order round: the lower of
            // the two is its lower limit.
            const double a = volts_of(r.flags, f, hi), b = volts_of(r.flags, f, lo);
            lim.min = std::min(a, b);
            lim.max = std::max(a, b);
        } else if (Is_Fan_Field(f)) {
            if (const auto n = conv::Fan_Min_RPM(l.fan_min[f - field::Fan1], divisor_of(r, f))) lim.min = static_cast<double>(*n);
        } else if (f == field::Temp1) {
            lim.max = conv::Temp1_Limit(l.temp1_over);
            lim.hyst = conv::Temp1_Limit(l.temp1_hyst);
        } else {
            const auto& over = f == field::Temp2 ? l.temp2_over : l.temp3_over;
            const auto& hyst = f == field::Temp2 ? l.temp2_hyst : l.temp3_hyst;
            lim.max = conv::Temp_Limit(over[0], over[1]);
            lim.hyst = conv::Temp_Limit(hyst[0], hyst[1]);
        }
    }
    return out;
}

void Mark_Devices(Sensor_Readout& r, const std::vector<std::uint8_t>& silent, const std::vector<std::uint8_t>& held)
{
    auto has = [](const std::vector<std::uint8_t>& list, std::uint8_t a) {
        return std::find(list.begin(), list.end(), a) != list.end();
    };
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        const std::uint8_t device = Packet_Field_Device(packet_fields[f]);
        if (has(held, device)) r.how[f] = Reading::Absent;
        else if (has(silent, device) && r.how[f] != Reading::Absent) r.how[f] = Reading::Silent;
    }
}
