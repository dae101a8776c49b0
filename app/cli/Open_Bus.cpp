#include "app/cli/Open_Bus.h"

#include <cstdio>

#include "app/cli/Console.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/Privileges.h"
#include "sim/Scenario.h"

namespace cli {

std::optional<Refusal> Open_The_Bus(const Options& o, const char* argv0, Open_Bus& bus)
{
    Bus_Request request;
    if (o.simulate) {
        // A simulated PC needs no privilege: none is kept while a user's
        // scenario file is read.
        if (const std::string dropped = Drop_All_Capabilities(); !dropped.empty()) Err(dropped);
        auto made = sim::Make_Simulated_PC(*o.simulate);
        if (!made.pc) return Refusal{exit_usage, made.error};
        bus.pc = std::move(made.pc);
        bus.pc_ports = std::make_unique<sim::Pc_Backend>(*bus.pc);
        request.simulated = bus.pc_ports.get();
    }
    request.mode = o.bus;
    request.program = argv0;
    request.hwmon_device = o.hwmon_device;
    request.i2c_device = o.i2c_device;
    request.lock_dir = o.lock_dir;
    request.lock_trace = o.lock_trace;
    request.lock_wait = o.lock_wait.value_or(o.serve ? named_lock::helper_wait : named_lock::wait_bound);
    if (o.trace)
        request.trace = [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        };
    if (auto refused = Open_Session_Bus(request, bus.opened)) return Refusal{exit_no_port_access, *refused};
    // The helper's start reply carries the hwmon line to the window's log.
    if (!bus.opened.note().empty() && !(o.serve && bus.opened.through_hwmon())) Err(bus.opened.note());
    return std::nullopt;
}

}  // namespace cli
