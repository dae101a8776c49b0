#pragma once
// The PCI stage of the start-up, and what follows it at once: the SMBus
// block granted and every privilege given up.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/bus/PCI.h"

using Log_Line = std::function<void(std::string_view)>;

// Logs "Scan PCI ...", walks the configuration space and logs the outcome:
// "Scan PCI ended ..." with a controller, the two not-found lines without.
// A controller whose base the kernel shows belonging elsewhere
// (`base_refused`, Bus_Choice's line) is logged with it and not used.
// `why_not_used`, when given, gets that line, or the legacy-base one.
// `walked`: the walk already made of the same view (the choice of source
// makes it), shown instead of walking again.
PCI_Info Run_PCI_Stage(const Log_Line& log, const std::string& base_refused = {}, std::string* why_not_used = nullptr,
                       const std::optional<PCI_Info>& walked = std::nullopt);

// Grants the SMBus host block's ports (when a controller was found) while
// the program may still ask for ports, gives the configuration ports
// 0xCF8-0xCFF back, then gives up every capability: from here on the SMBus
// block is all it can reach. Returns a line to report when something
// failed, else "".
std::string Keep_Only_Granted_Ports(const PCI_Info& found);

// Asks the kernel for 1 ms sleeps that end on time: the default timer slack
// of 50 us would add to each of a readout's 38 sleeps.
void Ask_For_Precise_Sleeps();

