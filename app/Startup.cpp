/*
 * Scans for the SMBus controller with log lines around the scan, lays out the results as caption
 * and value rows, and cuts the process down to the ports it needs. The scan's PCI_Info feeds both
 * the rows and Keep_Only_Granted_Ports, and an SMBusAddress of 0 in it means no controller.
 * Keep_Only_Granted_Ports comes after the scan, since it needs that address.
 */
#include "app/Startup.h"

#include <sys/prctl.h>

#include "bus/Port_IO.h"
#include "bus/Privileges.h"
#include "bus/SMB.h"
#include "ui/MyUtils.h"

PCI_Info Run_PCI_Stage(const Log_Line& log)
{
    log(startup::log_scan_pci);
    PCI_Info found = Scan_PCI();
    if (found.SMBusAddress != 0) {
        log(startup::log_scan_pci_ended);
    } else {
        log(startup::log_pci_not_found);
        log(startup::log_stop_program);
    }
    return found;
}

std::vector<Caption_Value> PCI_Group_Rows(const PCI_Info& info)
{
    auto hex = [](std::uint32_t v, std::uint16_t digits) { return "0x" + Hex_Str(v, digits); };
    return {
        {"Vendor ID :", hex(info.VendorID, 4)},
        {"Name :", info.VendorName},
        {"Device ID :", hex(info.DeviceID, 4)},
        {"Name :", info.DeviceName},
        {"Revision :", hex(info.Revision, 2)},
        {"Bus nr. :", hex(info.Bus, 2)},
        {"Device nr. :", hex(info.Device, 2)},
        {"Function nr. :", hex(info.Func, 2)},
        {"SMBUS Address :", hex(info.SMBusAddress, 4)},
    };
}

std::vector<Caption_Value> Chip_Group_Rows(const Chip_Info& chip)
{
    return {
        {"Vendor name :", chip.VendorName},
        {"Chip name :", chip.ChipName},
        {"Vendor ID :", "0x" + Hex_Unpadded(chip.VendorID)},
        {"Device ID :", "0x" + Hex_Unpadded(chip.ChipID)},
    };
}

// The order counts beyond display: the console marks alarms by pairing entry f here with
// limits_[f], so a row moved on its own puts ALARM on the wrong reading.
const std::array<Packet_Field, 17> packet_fields{{
    {"Volt1", "VCOREA :", "lblT1", &Packet_Data::Volt1},
    {"Volt2", "VINR0 :", "lblT2", &Packet_Data::Volt2},
    {"Volt3", "+3.3V :", "lblT3", &Packet_Data::Volt3},
    {"Volt4", "+5V :", "lblT4", &Packet_Data::Volt4},
    {"Volt5", "+12V :", "lblT5", &Packet_Data::Volt5},
    {"Volt6", "-5V :", "lblT6", &Packet_Data::Volt6},
    {"Volt7", "-12V :", "lblT7", &Packet_Data::Volt7},
    {"VBat", "VBAT :", "lblVBAT", &Packet_Data::VBat},
    {"V5SB", "+5VSB :", "lbl5VSB", &Packet_Data::V5SB},
    {"Temp1", "Temp 01 :", "lbltCPU", &Packet_Data::Temp1},
    {"Temp2", "Temp 02 :", "lblt02", &Packet_Data::Temp2},
    {"Temp3", "Temp 03 :", "lblt03", &Packet_Data::Temp3},
    {"Temp4", "Temp 04 :", "lblt04", &Packet_Data::Temp4},
    {"Temp5", "Temp 05 :", "lblt05", &Packet_Data::Temp5},
    {"Fan1", "Fan 1 :", "lblf1", &Packet_Data::Fan1},
    {"Fan2", "Fan 2 :", "lblf2", &Packet_Data::Fan2},
    {"Fan3", "Fan 3 :", "lblf3", &Packet_Data::Fan3},
}};

// The slack is in nanoseconds; 1 is the least that can be asked, as 0 would restore the thread's
// default.
void Ask_For_Precise_Sleeps() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

std::string Keep_Only_Granted_Ports(const PCI_Info& found)
{
    std::string problem;
    // Without a controller no port is asked for, but the capabilities are dropped all the same.
    if (found.SMBusAddress != 0 && !Reserve_Ports(found.SMBusAddress, smbus::block_size))
        problem = Take_Port_Fault();
    const std::string dropped = Drop_All_Capabilities();
    // When both steps fail, the two texts are joined by "; " into one line.
    if (!dropped.empty()) problem += (problem.empty() ? "" : "; ") + dropped;
    return problem;
}
