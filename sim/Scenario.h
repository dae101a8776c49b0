#pragma once
// Scenario files: a simulated machine described in JSON, so that any case can
// be tried without the hardware. A file is taken whole or not at all.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Sim_PC.h"

namespace sim {

struct Scenario_Result {
    std::unique_ptr<Pc> pc;  // null on error
    std::string error;       // "SOURCE: FIELD: what is wrong", one line
};

// source names the text in error lines (the file name, or "preset NAME").
Scenario_Result Parse_Scenario(std::string_view text, const std::string& source);
Scenario_Result Load_Scenario_File(const std::string& path);

// The built-in machines, by name.
std::vector<std::string> Preset_Names();
std::string_view Preset_Description(std::string_view name);
Scenario_Result Make_Preset(std::string_view name);

// What --simulate[=X] names: no name is the default machine, a preset name
// its preset, anything else a scenario file.
Scenario_Result Make_Simulated_PC(const std::string& name_or_file);
inline constexpr std::string_view default_preset = "ich2";

}  // namespace sim
