#pragma once
// The texts both programs show: the start-up log lines, the " PCI " and
// " Sensor " groups row by row, where each readout field goes, and the
// bookkeeping that says a fault once per stretch. Plain values only: the
// window links this without any of the bus code.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Records.h"

namespace startup {
inline constexpr std::string_view log_load_form = "Load form ...";
inline constexpr std::string_view log_scan_pci = "Scan PCI ...";
inline constexpr std::string_view log_scan_pci_ended = "Scan PCI ended ...";
inline constexpr std::string_view log_pci_not_found = "PCI chip not found or unknow !!!";
inline constexpr std::string_view log_stop_program = "STOP program !!!";
inline constexpr std::string_view log_read_smbus = "Read SMBUS ...";
inline constexpr std::string_view log_start_program = "Start program ... ";
}  // namespace startup

struct Caption_Value {
    std::string caption;
    std::string value;
};

// The " PCI " group of the "Main" tab, row by row, left column then right.
std::vector<Caption_Value> PCI_Group_Rows(const PCI_Info& info);

// The " Sensor " group of the "Main" tab. Identifiers are not padded.
std::vector<Caption_Value> Chip_Group_Rows(const Chip_Info& chip);

// Where each readout field is shown: the Packet_Data field, its caption and
// value label on the "Monitor" tab, in the order the labels are set.
struct Packet_Field {
    const char* field;
    const char* caption;
    const char* label;
    std::string Packet_Data::*member;
    std::optional<double> Packet_Values::*value;  // the reading behind the text
};
extern const std::array<Packet_Field, 17> packet_fields;

// The SMBus device a field is read from: the chip, or one of its two
// temperature outputs (Temp4 at 0x48, Temp5 at 0x49).
std::uint8_t Packet_Field_Device(const Packet_Field& field);

// "the monitor chip at 0x2D", "the temperature output at 0x48", "the SMBus
// device at 0x50".
std::string Device_Name(std::uint8_t address);
// A field's caption without its " :": "VCOREA", "Fan 1", as labels and lines name it.
std::string Field_Label(const Packet_Field& field);

// Whether the identification named the chip: one of the five Korvex knows.
inline bool Chip_Known(const Chip_Info& chip) { return !chip.ChipName.empty(); }
// The line with its first letter in capitals, as the window's log has them.
std::string Sentence(std::string line);

