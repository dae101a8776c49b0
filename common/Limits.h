#pragma once
// The limits in force and what is said of them: a user's own limits file,
// which stands where a board's firmware left nonsense, over the chip's; and
// each alarm's beginning and end, said once.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Readout.h"
#include "common/Records.h"

// Where the programs look for the user's limits when none is named.
inline constexpr const char* default_limits_path = "/etc/korvex/limits";

struct User_Limit {
    std::optional<double> min, max;
    bool operator==(const User_Limit&) const = default;
};
using User_Limits = std::array<User_Limit, 17>;  // in the order of packet_fields

struct Limits_File {
    User_Limits limits;
    std::string error;  // "FILE:LINE: what is wrong", or why it cannot be read; empty when taken
};
// The file's text: one reading a line, by its name ("Volt1" ... "Fan3"),
// then "min" and/or "max", each with a number in the reading's unit as it
// is shown ("." before any decimals); "#" begins a comment. A bad line
// refuses the whole file.
Limits_File Parse_Limits(std::string_view text, std::string_view file_name);
// The file at `path`. `must_exist` false: a file that is not there is no
// limits and no error (the default path).
Limits_File Read_Limits_File(const std::string& path, bool must_exist);

// Each reading's limits in force: the user's where the file names the
// reading (its alarm: the reading outside them, a fan that stands still
// below any lower limit), else the chip's.
Packet_Limits Limits_In_Force(const Sensor_Readout& readout, const User_Limits& user);

// "min 1.57 V, max 1.92 V", "min 3000 rpm", "max 68.0°C, hysteresis 63.0°C";
// empty where a reading has none.
std::string Limits_Text(std::size_t field, const Reading_Limits& limits, std::string_view separator);

// The lines for alarms that began or ended since the last readout, each
// once: "Fan 3 is in alarm: 2812 (min 3000 rpm)", "Fan 3 is out of alarm:
// 3103". A reading not judged in a readout keeps its state.
class Alarm_Teller {
public:
    std::vector<std::string> update(const Packet_Limits& limits, const Packet_Data& texts, std::string_view separator);
    bool in_alarm(std::size_t field) const { return on_[field]; }

private:
    std::array<bool, 17> on_{};
};
