#pragma once
// The one step from what a readout read to what is shown and published: the
// seventeen texts in a given decimal separator, and the readings behind them.
// Pure functions of the record: the console tool, the window and the
// textfile all make their values here, whichever source read the registers.
#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/Records.h"

// The place of each reading in Sensor_Readout::how, the order of packet_fields.
namespace field {
inline constexpr std::size_t Volt1 = 0, Volt2 = 1, Volt3 = 2, Volt4 = 3, Volt5 = 4, Volt6 = 5, Volt7 = 6;
inline constexpr std::size_t VBat = 7, V5SB = 8;
inline constexpr std::size_t Temp1 = 9, Temp2 = 10, Temp3 = 11, Temp4 = 12, Temp5 = 13;
inline constexpr std::size_t Fan1 = 14, Fan2 = 15, Fan3 = 16;
}  // namespace field

// The kinds of fields: the nine voltages, then the temperatures, then the fans.
inline bool Is_Voltage_Field(std::size_t f) { return f <= field::V5SB; }
inline bool Is_Fan_Field(std::size_t f) { return f >= field::Fan1; }

// The texts, converted as the readout converts them: "n.p." for a reading
// that is absent, the out-of-range texts for temperatures of 100 and more.
Packet_Data Packet_Texts(const Sensor_Readout& readout, std::string_view separator);

// The readings behind the texts, before rounding: only those whose bytes
// are readings, and nothing where the text is "n.p." or out of range.
Packet_Values Packet_Readings(const Sensor_Readout& readout);

// A reading's limits, each converted by the reading's own formula, and
// whether it is in alarm.
struct Reading_Limits {
    std::optional<double> min, max;  // a temperature's max is its over-temperature limit
    std::optional<double> hyst;      // a temperature's hysteresis: its alarm ends below it
    bool alarm = false;
    bool known = false;  // judged in this readout: the reading was read, and its limits with it
    bool user = false;   // the user's own limits, not the chip's
    bool operator==(const Reading_Limits&) const = default;
};
using Packet_Limits = std::array<Reading_Limits, 17>;  // in the order of packet_fields

// The chip's limits and alarm bits for each reading it has them for, as its
// map places them; none for a reading that was not read, or where the
// limits were not all read.
Packet_Limits Chip_Limits(const Sensor_Readout& readout);

// After the sequence: the readings of `silent` devices (no acknowledge, or
// cycles that failed) are no readings; those of `held` devices (a kernel
// client's, never read) are absent.
void Mark_Devices(Sensor_Readout& readout, const std::vector<std::uint8_t>& silent, const std::vector<std::uint8_t>& held);
