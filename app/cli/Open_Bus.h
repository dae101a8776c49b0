#pragma once
// The bus the console tool reads: a simulated PC, the real ports, the
// kernel's adapter or a hwmon driver, as the options and the machine say;
// installed under the port operations for the rest of the run.
#include <memory>
#include <optional>
#include <string>

#include "app/cli/Options.h"
#include "helper/bus/Kernel_Bus.h"
#include "ports/Port_IO.h"
#include "helper/sensor/hwmon.h"
#include "sim/Sim_PC.h"

namespace cli {

struct Open_Bus {
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<Port_Backend> backend;
    std::unique_ptr<Smbus_Adapter> adapter;  // the kernel's, where a driver owns the controller
    std::unique_ptr<Tracing_Backend> tracer;
    std::unique_ptr<Port_Backend_Scope> scope;
    int adapter_number = -1;
    std::string base_refused;           // the kernel shows the controller's base belonging elsewhere
    std::optional<PCI_Info> walked;     // the kernel's view, walked once by the choice of source
    std::optional<Hwmon_Device> hwmon;  // the kernel's hwmon driver holds the chip: read through it
    std::string lock_dir;               // the machine's, a test's, or none on a simulated PC
    // On the real ports: the kernel's sysfs to watch for a driver that binds to the controller.
    bool watch_for_drivers() const { return !pc && !adapter && !hwmon; }
};

// Opens what the options ask for, or says in one line why it cannot.
std::optional<Refusal> Open_The_Bus(const Options& o, const char* argv0, Open_Bus& bus);

}  // namespace cli
