#include "helper/Source_Choice.h"

#include <linux/capability.h>

#include "common/MyUtils.h"
#include "helper/bus/Privileges.h"
#include "helper/source/Machine_View.h"

void Take_The_View_Alone(const Machine_View& view, Bus_Choice& choice)
{
    Drop_All_Capabilities();
    choice.backend = std::make_unique<Sysfs_Config_Backend>(view.sysfs);
}

std::string Module_Of(const std::string& driver)
{
    if (driver == "piix4_smbus") return "i2c-piix4";
    if (driver == "i801_smbus") return "i2c-i801";
    return driver;
}

Bus_Choice Choose_Bus(Bus_Mode mode, const std::string& sysfs, const std::string& program, const std::string& hwmon_dir)
{
    Machine_View v;
    v.mode = mode;
    v.sysfs = sysfs;
    v.program = program;
    Bus_Choice choice;
    // Where the controller is and who owns it, from the kernel's view: no port touched.
    bool sees_devices = false;
    {
        Sysfs_Config_Backend view(sysfs);
        sees_devices = view.sees_devices();
        Port_Backend_Scope scope(&view);
        Reset_PCI_State();
        v.found = Scan_PCI();
        v.hidden_base = view.hidden_base();
    }
    // The walk's one read that needs CAP_SYS_ADMIN is done: a PIIX4's base,
    // past the 64 bytes of configuration space the kernel shows everyone.
    Drop_Capability(CAP_SYS_ADMIN);
    // The choice keeps the walk: the PCI stage shows it instead of walking again.
    auto decided = [&](Bus_Choice c) {
        c.walked = v.found;
        return c;
    };
    if (!sees_devices) {
        // Configuration space is the kernel's to read: without its list
        // there is nothing to walk, and never the ports beside it.
        Take_The_View_Alone(v, choice);
        choice.note = "the kernel lists no PCI devices in " + sysfs + "/bus/pci/devices (is sysfs mounted?), so no "
                      "SMBus controller can be found; --simulate shows the program on a simulated PC";
        return decided(std::move(choice));
    }
    if (v.found.DeviceName.empty()) {
        // Nothing to drive, in any mode: the not-found lines.
        Take_The_View_Alone(v, choice);
        choice.note = "this machine has none of the four SMBus controllers Korvex knows (Intel PIIX4, ICH, ICH0, "
                      "ICH2), so Korvex cannot read its sensors; --simulate shows the program on a simulated PC";
        return decided(std::move(choice));
    }
    v.driver = Bound_Driver(sysfs, v.found);
    v.where = Pci_Location_Name(v.found.Bus, v.found.Device, v.found.Func);
    // A driver owns the controller: no port of it is ours to ask for, and its
    // adapter's node needs the group alone.
    if (!v.driver.empty()) Drop_Capabilities_Keeping_Group();
    // The driver's adapter, looked up once for the hwmon drivers and the node.
    if (!v.driver.empty()) v.adapter = Find_Adapter(sysfs, v.found);
    if (!hwmon_dir.empty()) {
        v.held = Hwmon_Device_At(hwmon_dir);
        if (!v.held) {
            choice.error = hwmon_dir + " is no device of the kernel's driver w83781d or w83627hf (no `name`, or no such "
                           "driver bound to it)";
            return decided(std::move(choice));
        }
    } else {
        v.held = Find_Isa_Hwmon_Chip(sysfs);
        if (!v.held && !v.driver.empty()) v.held = Find_I2c_Hwmon_Chip(sysfs, v.adapter.number);
    }
    // In libpci's way: each method in its turn, the first that decides holds.
    for (auto detect : {Hwmon_Detect, Ports_Detect, Kernel_Detect})
        if (auto c = detect(v)) return decided(std::move(*c));
    return decided(std::move(choice));  // Kernel_Detect always decides
}
