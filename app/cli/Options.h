#pragma once
// The console tool's command line: what was asked, parsed and checked
// before anything is opened.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "helper/Pci_Stage.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"

namespace cli {

struct Options {
    std::optional<std::string> simulate;  // set: simulated PC; empty string: the default one
    bool json = false;
    bool trace = false;
    std::optional<std::uint8_t> get_slave;
    std::uint8_t get_command = 0;
    std::optional<std::string> lock_dir;  // given for tests; else the machine's, or none on a simulated PC
    std::string lock_trace;
    std::string hwmon_device;  // tests: the hwmon driver's device to read, instead of looking for it
    std::string i2c_device;    // tests: the adapter's device node to use, instead of the controller's
    bool watch = false;
    bool serve = false;
    Bus_Mode bus = Bus_Mode::Auto;
    std::string textfile;  // the metrics for node_exporter, after every readout
    std::string limits;    // the user's limits file; empty: the default one, where it exists
    bool quiet = false;
    std::optional<std::chrono::milliseconds> lock_wait;
    std::chrono::milliseconds interval{2000};
    bool interval_given = false;
};

// A command line that cannot be run: its exit status and one line.
struct Refusal {
    int status;
    std::string line;     // empty: nothing more to say (--help, --version)
    bool as_reply = false;  // for the window: said as the helper's refusal reply
};

// Parses the command line. --help and --version print here and end the
// run with status 0; a mistake is a refusal with status 2.
std::optional<Refusal> Parse_Options(int argc, char** argv, Options& o);
// What the options ask, checked before anything is opened: combinations
// that would do nothing, and the options a secure run (under a file
// capability or set-group-id) does not take from its caller.
std::optional<Refusal> Check_Options(const Options& o, bool secure_run);

}  // namespace cli
