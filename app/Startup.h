#pragma once
// The start-up sequence that the window and the console tool both run, and
// the texts it logs.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/PCI.h"
#include "sensor/winbond.h"

namespace startup {
inline constexpr std::string_view log_load_form = "Load form ...";
inline constexpr std::string_view log_scan_pci = "Scan PCI ...";
inline constexpr std::string_view log_scan_pci_ended = "Scan PCI ended ...";
inline constexpr std::string_view log_pci_not_found = "PCI chip not found or unknow !!!";
inline constexpr std::string_view log_stop_program = "STOP program !!!";
inline constexpr std::string_view log_read_smbus = "Read SMBUS ...";
inline constexpr std::string_view log_start_program = "Start program ... ";
}  // namespace startup

using Log_Line = std::function<void(std::string_view)>;

// Logs "Scan PCI ...", walks the configuration space and logs the outcome:
// "Scan PCI ended ..." with a controller, the two not-found lines without.
PCI_Info Run_PCI_Stage(const Log_Line& log);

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
};
extern const std::array<Packet_Field, 17> packet_fields;

// A fault said once when a stretch of it begins and once when it ends, not
// at every readout it lasts.
class Fault_Stretch {
public:
    Fault_Stretch(std::string begins, std::string ends) : begins_(std::move(begins)), ends_(std::move(ends)) {}
    // The line to say after an outcome, or "" when there is nothing new.
    std::string update(bool faulty)
    {
        const bool changed = faulty != faulty_;
        faulty_ = faulty;
        return changed ? (faulty ? begins_ : ends_) : std::string{};
    }
    bool faulty() const { return faulty_; }

private:
    std::string begins_, ends_;
    bool faulty_ = false;
};

// Grants the SMBus host block's ports (when a controller was found) while
// the program may still ask for ports, then gives up every capability: from
// here on the granted ports are all it can reach. Returns a line to report
// when something failed, else "".
std::string Keep_Only_Granted_Ports(const PCI_Info& found);

// Asks the kernel for 1 ms sleeps that end on time: the default timer slack
// of 50 us would add to each of a readout's 38 sleeps.
void Ask_For_Precise_Sleeps();
