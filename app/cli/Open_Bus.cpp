#include "app/cli/Open_Bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cli/Console.h"
#include "helper/Pci_Stage.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/Privileges.h"
#include "helper/bus/SMB.h"
#include "sim/Scenario.h"

namespace cli {

std::optional<Refusal> Open_The_Bus(const Options& o, const char* argv0, Open_Bus& bus)
{
    if (o.simulate) {
        // A simulated PC needs no privilege: none is kept while a user's
        // scenario file is read.
        if (const std::string dropped = Drop_All_Capabilities(); !dropped.empty()) Err(dropped);
        auto made = sim::Make_Simulated_PC(*o.simulate);
        if (!made.pc) return Refusal{exit_usage, made.error};
        bus.pc = std::move(made.pc);
        bus.backend = std::make_unique<sim::Pc_Backend>(*bus.pc);
    } else {
        auto chosen = Choose_Bus(o.bus, std::string(kernel_bus::sysfs_root), argv0, o.hwmon_device);
        if (!chosen.backend) return Refusal{exit_no_port_access, chosen.error};
        // The helper's start reply carries the hwmon line to the window's log.
        if (!chosen.note.empty() && !(o.serve && chosen.hwmon)) Err(chosen.note);
        bus.hwmon = chosen.hwmon;
        bus.backend = std::move(chosen.backend);
        bus.adapter = std::move(chosen.adapter);
        bus.adapter_number = chosen.adapter_number;
        if (!o.i2c_device.empty()) {
            // A test's own adapter (i2c-stub) in place of the controller's.
            bus.adapter = Open_I2c_Device(o.i2c_device);
            bus.adapter_number = std::atoi(o.i2c_device.c_str() + std::strlen("/dev/i2c-"));
        }
        bus.base_refused = chosen.base_refused;
        bus.walked = chosen.walked;
    }
    Install_Smbus_Adapter(bus.adapter.get());
    Port_Backend* active = bus.backend.get();
    if (o.trace) {
        bus.tracer = std::make_unique<Tracing_Backend>(*bus.backend, [](const Port_Access& a) {
            const std::string line = Format_Port_Access(a);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        });
        active = bus.tracer.get();
    }
    bus.scope = std::make_unique<Port_Backend_Scope>(active);
    // A simulated PC is no machine's bus: it takes the machine's lock only
    // when a test names a directory for it.
    bus.lock_dir = o.lock_dir.value_or(o.simulate ? std::string() : std::string(named_lock::machine_dir));
    return std::nullopt;
}

}  // namespace cli
