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

double volts(const Sensor_Readout& r, std::size_t f)
{
    const Chip_Flags& flags = r.flags;
    switch (f) {
    case field::Volt1: return conv::Volt_Plain(r.in[0]);
    case field::Volt2: return conv::Volt_Plain(r.in[1]);
    case field::Volt3: return conv::Volt_Plain(r.in[2]);
    case field::Volt4: return conv::Volt_5V(r.in[3]);
    case field::Volt5: return conv::Volt_12V(r.in[4], flags);
    case field::Volt6: return conv::Volt_Minus5(r.in[5], flags);
    case field::Volt7: return conv::Volt_Minus12(r.in[6], flags);
    case field::VBat: return conv::Volt_Bat(r.vbat);
    default: return conv::Volt_5VSB(r.v5sb);
    }
}

std::optional<long> rpm(const Sensor_Readout& r, std::size_t f)
{
    const auto divisors = conv::Fan_Divisor(r.fan_divisors, r.pin_control, r.vbat_monitor, r.flags.fan_divisor_bit2);
    const unsigned divisor = f == field::Fan1 ? divisors.fan1 : f == field::Fan2 ? divisors.fan2 : divisors.fan3;
    return conv::Fan_RPM(r.fan[f - field::Fan1], divisor);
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

bool is_volt(std::size_t f) { return f <= field::V5SB; }
bool is_fan(std::size_t f) { return f >= field::Fan1; }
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
        } else if (is_volt(f)) {
            text = Text_Volt(volts(r, f), sep);
        } else if (is_fan(f)) {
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
        if (is_volt(f)) {
            value = volts(r, f);
        } else if (is_fan(f)) {
            if (const auto n = rpm(r, f)) value = static_cast<double>(*n);
        } else if (f == field::Temp1) {
            if (r.temp1 < 100) value = r.temp1 + 8;
        } else if (const auto [t, half] = temperature(r, f); t < 100) {
            value = t + half;
        }
    }
    return v;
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
