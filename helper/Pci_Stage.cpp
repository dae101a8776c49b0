/*
 * Decides whether the SMBus controller found may be driven, then narrows the process to that
 * controller's ports. Run_PCI_Stage reports a refused base as SMBusAddress 0, and
 * Keep_Only_Granted_Ports takes 0 to mean nothing to reserve, so it must be given the stage's
 * result and not the raw walk.
 */
#include "helper/Pci_Stage.h"

#include <sys/prctl.h>

#include "common/Faults.h"
#include "common/MyUtils.h"
#include "ports/Port_IO.h"
#include "helper/bus/Privileges.h"
#include "common/Display.h"
#include "helper/bus/SMB.h"

PCI_Info Run_PCI_Stage(const Log_Line& log, const std::string& base_refused, std::string* why_not_used,
                       const std::optional<PCI_Info>& walked)
{
    log(startup::log_scan_pci);
    PCI_Info found = walked ? *walked : Scan_PCI();
    std::string why;
    // The caller's refusal is told first; the legacy check speaks only without one, as for a base
    // of 0x00E0.
    if (found.SMBusAddress != 0 && !base_refused.empty()) why = base_refused;
    else if (found.SMBusAddress != 0 && found.SMBusAddress < smbus::lowest_base)
        why = "The SMBus base 0x" + Hex_Str(found.SMBusAddress, 4) + " of the " + found.DeviceName +
              " lies among the PC's legacy devices (below 0x0100): the controller is not used";
    if (!why.empty()) {
        log(why);
        found.SMBusAddress = 0;
    }
    if (why_not_used) *why_not_used = why;
    if (found.SMBusAddress != 0) {
        log(startup::log_scan_pci_ended);
    } else {
        log(startup::log_pci_not_found);
        log(startup::log_stop_program);
    }
    return found;
}

// The slack is in nanoseconds: 1 is the smallest, while 0 would bring back the default.
void Ask_For_Precise_Sleeps() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

std::string Keep_Only_Granted_Ports(const PCI_Info& found)
{
    std::string problem;
    if (found.SMBusAddress != 0 && !Reserve_Ports(found.SMBusAddress, smbus::block_size))
        if (const auto refused = Take_Port_Fault()) problem = Port_Refused_Line(*refused);
    // The walk is over: nothing reads configuration space again, and a port
    // left granted would outlive the capability.
    Give_Back_Ports(pci::config_address_port, 8);
    const std::string dropped = Drop_All_Capabilities();
    // A refused reservation does not stop the drop, so both problems can end up in the one line.
    if (!dropped.empty()) problem += (problem.empty() ? "" : "; ") + dropped;
    return problem;
}

