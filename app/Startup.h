#pragma once
// The start-up sequence that the window and the console tool both run, and
// the texts it logs.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/PCI.h"

namespace startup {
inline constexpr std::string_view log_load_form = "Load form ...";
inline constexpr std::string_view log_scan_pci = "Scan PCI ...";
inline constexpr std::string_view log_scan_pci_ended = "Scan PCI ended ...";
inline constexpr std::string_view log_pci_not_found = "PCI chip not found or unknow !!!";
inline constexpr std::string_view log_stop_program = "STOP program !!!";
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
