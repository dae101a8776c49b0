#pragma once
// Which source the readings come from on this machine: the host's ports,
// the kernel's adapter, or the kernel's hwmon driver; chosen once, from the
// kernel's view, before anything is driven.
#include <memory>
#include <optional>
#include <string>

#include "helper/bus/Kernel_Bus.h"
#include "ports/Port_IO.h"
#include "helper/sensor/hwmon.h"

// Which way to the SMBus: the host's ports, or the kernel's adapter where a
// kernel driver owns the controller. Never both: a driver bound there means
// no second master beside it.
enum class Bus_Mode { Auto, Ports, Kernel, Hwmon };
struct Bus_Choice {
    std::unique_ptr<Port_Backend> backend;  // the configuration space (and, on ports, the host)
    std::unique_ptr<Smbus_Adapter> adapter;  // the kernel's adapter; null on the ports
    std::string error;                      // one line: why neither can be used, and what mends it
    std::string note;                       // one line to say before the run, with a backend
    std::string base_refused;               // the kernel shows the found base belonging elsewhere: not driven
    int adapter_number = -1;
    // The walk of the kernel's view that the choice was made from: the PCI
    // stage shows it instead of walking the same view again.
    PCI_Info walked;
    // A kernel hwmon driver holds the monitor chip: it is read through that
    // driver's attributes, and the bus is not used at all.
    std::optional<Hwmon_Device> hwmon;
};
// `program` is named in the ports' setcap hint. On the kernel's adapter
// and on a hwmon driver every capability is dropped here: they need none.
// Auto takes the hwmon driver wherever one holds the chip; `hwmon_dir`
// (tests) names the driver's device instead of looking for it.
Bus_Choice Choose_Bus(Bus_Mode mode, const std::string& sysfs, const std::string& program, const std::string& hwmon_dir = {});

