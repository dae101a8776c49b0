#pragma once
// The bus the console tool reads: a simulated PC, or what the machine has
// (its ports, the kernel's adapter or a hwmon driver: the session's choice),
// installed under the port operations for the rest of the run.
#include <memory>
#include <optional>

#include "app/cli/Options.h"
#include "helper/Bus_Open.h"
#include "sim/Sim_PC.h"

namespace cli {

struct Open_Bus {
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<Port_Backend> pc_ports;
    Opened_Bus opened;
};

// Opens what the options ask for, or says in one line why it cannot.
std::optional<Refusal> Open_The_Bus(const Options& o, const char* argv0, Open_Bus& bus);

}  // namespace cli
