#include "app/Startup.h"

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
