// The built-in simulated machines. Each is a scenario text like a user's own
// file and goes through the same parser.
#include <array>
#include <string>

#include "sim/Scenario.h"

namespace sim {
namespace {

// The four views point at string literals, which last as long as the program, so the table owns no
// memory and can be constexpr.
struct Preset {
    std::string_view name;
    std::string_view description;
    std::string_view machine;  // a scenario with @CHIP@ where the monitor chip goes
    std::string_view chip;     // a device entry, or empty for no chip
};

// An i815 board with its ICH2: host bridge and graphics first, the hub-to-PCI
// bridge, then the ICH2 functions with the SMBus controller at 00:1F.3.
constexpr std::string_view ich2_machine = R"({
  "pci": [
    {"bus": 0, "device": 0,  "function": 0, "config": {"0x00": "0x11308086", "0x08": "0x06000002"}},
    {"bus": 0, "device": 2,  "function": 0, "config": {"0x00": "0x11328086", "0x08": "0x03000002"}},
    {"bus": 0, "device": 30, "function": 0, "config": {"0x00": "0x244E8086", "0x08": "0x06040001"}},
    {"bus": 0, "device": 31, "function": 0, "config": {"0x00": "0x24408086", "0x08": "0x06010002"}},
    {"bus": 0, "device": 31, "function": 1, "config": {"0x00": "0x244B8086", "0x08": "0x01018A02", "0x20": "0x0000FFA1"}},
    {"bus": 0, "device": 31, "function": 2, "config": {"0x00": "0x24428086", "0x08": "0x0C030002"}},
    {"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24438086", "0x08": "0x0C050002", "0x20": "0x0000E801"}},
    {"bus": 0, "device": 31, "function": 4, "config": {"0x00": "0x24448086", "0x08": "0x0C030002"}},
    {"bus": 1, "device": 0,  "function": 0, "config": {"0x00": "0x802910EC", "0x08": "0x02000000"}}
  ],
  "smbus": {"base": "0xE800", "busy_polls": 0, "devices": [
    {"address": "0x50", "model": "registers", "registers": {"0x00": 128, "0x01": 8, "0x02": 4, "0x03": 12, "0x04": 9, "0x05": 1}}@CHIP@
  ]}
})";

// A 440BX board: the PIIX4 power-management function at 00:07.3 carries the
// SMBus host, its base in register 0x90.
constexpr std::string_view piix4_machine = R"({
  "pci": [
    {"bus": 0, "device": 0, "function": 0, "config": {"0x00": "0x71908086", "0x08": "0x06000003"}},
    {"bus": 0, "device": 1, "function": 0, "config": {"0x00": "0x71918086", "0x08": "0x06040003"}},
    {"bus": 0, "device": 7, "function": 0, "config": {"0x00": "0x71108086", "0x08": "0x06010002"}},
    {"bus": 0, "device": 7, "function": 1, "config": {"0x00": "0x71118086", "0x08": "0x01018001"}},
    {"bus": 0, "device": 7, "function": 2, "config": {"0x00": "0x71128086", "0x08": "0x0C030001"}},
    {"bus": 0, "device": 7, "function": 3, "config": {"0x00": "0x71138086", "0x08": "0x06800002", "0x40": "0x00004001", "0x90": "0x00005001"}}
  ],
  "smbus": {"base": "0x5000", "busy_polls": 0, "devices": [
    {"address": "0x50", "model": "registers", "registers": {"0x00": 128, "0x02": 4}}@CHIP@
  ]}
})";

// The placeholder stands alone in this device list, so the chip goes in without a comma. Register
// 0x20 of function 3 holds 0xD001: bit 0 marks a PCI I/O range and the rest is the base 0xD000.
// The "smbus" part repeats that base, and the parser reads the two separately without comparing
// them, so change both together.
constexpr std::string_view ich_machine = R"({
  "pci": [
    {"bus": 0, "device": 0,  "function": 0, "config": {"0x00": "0x71208086", "0x08": "0x06000003"}},
    {"bus": 0, "device": 30, "function": 0, "config": {"0x00": "0x24188086", "0x08": "0x06040002"}},
    {"bus": 0, "device": 31, "function": 0, "config": {"0x00": "0x24108086", "0x08": "0x06010002"}},
    {"bus": 0, "device": 31, "function": 1, "config": {"0x00": "0x24118086", "0x08": "0x01018002"}},
    {"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24138086", "0x08": "0x0C050002", "0x20": "0x0000D001"}}
  ],
  "smbus": {"base": "0xD000", "busy_polls": 0, "devices": [@CHIP@]}
})";

// As in the machine above, 0xE001 in register 0x20 must agree with the base 0xE000, and the list
// holds nothing but the placeholder.
constexpr std::string_view ich0_machine = R"({
  "pci": [
    {"bus": 0, "device": 0,  "function": 0, "config": {"0x00": "0x71248086", "0x08": "0x06000003"}},
    {"bus": 0, "device": 30, "function": 0, "config": {"0x00": "0x24288086", "0x08": "0x06040002"}},
    {"bus": 0, "device": 31, "function": 0, "config": {"0x00": "0x24208086", "0x08": "0x06010002"}},
    {"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24238086", "0x08": "0x0C050001", "0x20": "0x0000E001"}}
  ],
  "smbus": {"base": "0xE000", "busy_polls": 0, "devices": [@CHIP@]}
})";

// A later chipset: its SMBus function (ICH9, 8086:2930) is of a kind the
// monitor does not know, so the walk finds nothing.
constexpr std::string_view none_machine = R"({
  "pci": [
    {"bus": 0, "device": 0,  "function": 0, "config": {"0x00": "0x29C08086", "0x08": "0x06000002"}},
    {"bus": 0, "device": 2,  "function": 0, "config": {"0x00": "0x29C28086", "0x08": "0x03000002"}},
    {"bus": 0, "device": 31, "function": 0, "config": {"0x00": "0x29188086", "0x08": "0x06010002"}},
    {"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x29308086", "0x08": "0x0C050002", "0x20": "0x0000E001"}}
  ],
  "smbus": {"base": "0xE000", "busy_polls": 0}
})";

// No registers are given here, so the readings are those healthy_chip fills in for the model. The
// model name must match an entry of chip_models exactly, or the preset fails to parse.
constexpr std::string_view w83782d_drifting = R"({"address": "0x2D", "model": "W83782D", "drift_seed": 1})";
// Without "drift_seed" the parser leaves the device's own default in place.
constexpr std::string_view w83782d = R"({"address": "0x2D", "model": "W83782D"})";
// Fan 3 counts 240 by 2, 2812 rpm, below the 3000 its limit allows.
constexpr std::string_view w83782d_fan_alarm = R"({"address": "0x2D", "model": "W83782D", "banks": {"0": {"0x2A": 240}}})";
// For this model healthy_chip puts 216 and 208 in registers 0x25 and 0x26, where the W83782D gets
// 36 and 54.
constexpr std::string_view w83781d = R"({"address": "0x2D", "model": "W83781D"})";
constexpr std::string_view w83783s = R"({"address": "0x2D", "model": "W83783S"})";
// The simulated chip identifies itself as 0x21. Get_Chip_Info clears bit 0, which gives 0x20 and
// the key 0x5CA320.
constexpr std::string_view w83627hf = R"({"address": "0x2D", "model": "W83627HF"})";
// The identifier 0x31 loses bit 0 in Get_Chip_Info, so the key is 0x12C330, the second of the two
// entries for this chip.
constexpr std::string_view as99127f = R"({"address": "0x2D", "model": "AS99127F"})";

// Names are compared exactly and the first match wins, so each must be unique. The order here is
// the order in which Preset_Names lists them. Keep the array size equal to the number of entries:
// a larger one compiles and adds presets with empty names.
constexpr std::array<Preset, 12> presets{{
    {"ich2", "i815 board, ICH2 (SMBus 0xE800), W83782D, drifting (default)", ich2_machine, w83782d_drifting},
    {"ich2-still", "the same with readings that hold still", ich2_machine, w83782d},
    {"ich2-fan-alarm", "the same with fan 3 slower than its limit: in alarm", ich2_machine, w83782d_fan_alarm},
    {"ich2-w83781d", "i815 board, ICH2, W83781D", ich2_machine, w83781d},
    {"ich2-w83783s", "i815 board, ICH2, W83783S", ich2_machine, w83783s},
    {"ich2-w83627hf", "i815 board, ICH2, W83627HF", ich2_machine, w83627hf},
    {"ich2-nochip", "i815 board, ICH2, no monitor chip answering", ich2_machine, ""},
    {"piix4", "440BX board, PIIX4 (SMBus 0x5000), W83781D", piix4_machine, w83781d},
    {"piix4-as99127f", "440BX board, PIIX4, Asus AS99127F", piix4_machine, as99127f},
    {"ich", "i810 board, ICH (SMBus 0xD000), W83782D", ich_machine, w83782d},
    {"ich0", "i810 board, ICH0 (SMBus 0xE000), W83782D", ich0_machine, w83782d},
    {"none", "a later chipset whose SMBus controller is not a known one", none_machine, ""},
}};

// Puts the chip entry where the machine text has its placeholder, keeping the device list valid
// JSON whether or not other devices precede it.
std::string compose(const Preset& p)
{
    std::string text(p.machine);
    // A machine without the placeholder, such as none_machine, passes through unchanged.
    const auto at = text.find("@CHIP@");
    if (at != std::string::npos) {
        // The character just before the placeholder tells whether a comma is needed: "[" means the
        // list is still empty, while ich2_machine has a "}" there. The placeholder must not open
        // the text, because at - 1 would then wrap round and compare would throw.
        const bool list_has_more = text.compare(at - 1, 1, "[") != 0;
        // With no chip the comma is left out too, since a trailing comma would make the JSON
        // invalid.
        std::string entry = p.chip.empty() ? "" : (list_has_more ? ",\n    " : "") + std::string(p.chip);
        // 6 is the length of "@CHIP@". Just the first occurrence is replaced.
        text.replace(at, 6, entry);
    }
    return text;
}

}  // namespace

std::vector<std::string> Preset_Names()
{
    std::vector<std::string> names;
    for (const auto& p : presets) names.emplace_back(p.name);
    return names;
}

// An unknown name gives an empty view. The result refers to a literal, so it may be kept without
// copying.
std::string_view Preset_Description(std::string_view name)
{
    for (const auto& p : presets)
        if (p.name == name) return p.description;
    return {};
}

// The text is composed and parsed anew on each call, so each caller gets a machine of its own. The
// source string puts "preset ich2", for example, at the front of a parse error.
Scenario_Result Make_Preset(std::string_view name)
{
    for (const auto& p : presets)
        if (p.name == name) return Parse_Scenario(compose(p), "preset " + std::string(name));
    // An unknown name is reported through the error text, with no machine set, just as a failed
    // parse is.
    Scenario_Result r;
    r.error = "no preset named " + std::string(name);
    return r;
}

}  // namespace sim
