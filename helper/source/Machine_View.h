#pragma once
// What the choice of source knows of this machine before anything is driven:
// the kernel's view of the controller and of who holds what. Each access
// method (the host's ports, the kernel's adapter, the hwmon driver) decides
// from it in its own file, ending in its detect, as libpci's methods do.
#include <optional>
#include <string>

#include "common/Records.h"
#include "helper/Source_Choice.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/sensor/hwmon.h"

struct Machine_View {
    Bus_Mode mode = Bus_Mode::Auto;
    std::string sysfs;
    std::string program;      // named in the ports' setcap hint
    PCI_Info found;           // the walk of the kernel's view
    std::string hidden_base;  // a PIIX4's base the kernel shows only to root
    std::string driver;       // the kernel driver bound to the controller, or ""
    std::string where;        // the controller's PCI location, "0000:00:1f.3"
    Kernel_Adapter adapter;   // the driver's adapter, where one is bound
    std::optional<Hwmon_Device> held;  // the hwmon driver that holds the chip, if any
};

// No host to drive: the walk runs over the kernel's view alone, with no port
// and no capability.
void Take_The_View_Alone(const Machine_View& view, Bus_Choice& choice);
// The module an admin unloads for a PCI driver's name.
std::string Module_Of(const std::string& driver);

// Each method's detect: a choice (or why it cannot be had) where the method
// is the one the mode and the machine call for; nothing where it is not.
std::optional<Bus_Choice> Hwmon_Detect(const Machine_View& view);
std::optional<Bus_Choice> Ports_Detect(const Machine_View& view);
std::optional<Bus_Choice> Kernel_Detect(const Machine_View& view);
