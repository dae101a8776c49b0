#pragma once
// The bus helper's loop (korvex-cli --serve): one request per line in, one
// reply per line out, every bus sequence run here and nowhere else.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/bus/PCI.h"
#include "helper/sensor/hwmon.h"

struct Serve_Setup {
    std::string lock_dir;  // empty: no machine-wide lock (a simulated PC)
    std::string lock_trace;
    std::chrono::milliseconds lock_wait{1000};
    // Run once the PCI stage is done, at launch, before any input is read:
    // keeps the SMBus block, gives the rest back and drops privilege.
    // Returns a line to warn of, or "".
    std::function<std::string(const PCI_Info&)> after_pci_stage;
    std::function<void(std::string_view)> warn;  // one line on stderr
    std::string base_refused;  // why the controller found must not be driven, or ""
    std::string ports_sysfs;   // on the real ports: the sysfs to watch for a driver binding to the controller
    std::optional<Hwmon_Device> hwmon;  // the kernel's hwmon driver holds the chip: read through it, no bus
};

// Blocks SIGTERM, SIGHUP and SIGINT for the process and has them end the
// serve loop instead: they are let through only while it waits for input or
// looks at it between two bus cycles, so a sequence always ends in order.
void Serve_Take_Stop_Signals();

// Runs the PCI stage and `after_pci_stage` at once, then opens the locks and
// serves requests from `in_fd` until a stop request, the end of input or a
// stop signal. A stop in the middle of a sequence ends it at the next cycle
// boundary with the chip back in bank 0 and the lock released. Returns the
// exit status (0).
int Serve(int in_fd, int out_fd, const Serve_Setup& setup);
