#pragma once
// The readings in the Prometheus text exposition format, for
// node_exporter's textfile collector, and the file they go to.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/Readout.h"
#include "common/Records.h"

struct Metrics_Input {
    PCI_Info pci;
    Chip_Info chip;
    bool read = false;  // a readout ran (false: another program kept the lock)
    Packet_Values values;
    Packet_Limits limits;  // in force, as the console and the window judge them
    std::vector<std::uint8_t> no_answer;  // devices whose readings are left out
    bool host_stuck = false;
    double duration_seconds = 0;
    double timestamp_seconds = 0;  // when the readout ended, Unix time
    // Since start, by the names the JSON's "faults" uses.
    std::map<std::string, std::uint64_t> faults_total;
};

// Every fault kind a counter is kept for, from the start at 0.
extern const std::vector<std::string> metric_fault_kinds;

std::string Metrics_Text(const Metrics_Input& in);

// FILE must end in ".prom" and stand in a directory that exists and can be
// written. "" when it can be used, else the one line that says why.
std::string Check_Textfile_Path(const std::string& path);
// Its name alone, which needs no look at the file system.
std::string Check_Textfile_Name(const std::string& path);

// Writes `text` to `path` atomically: a temporary file in the same
// directory, mode 0644, synced, then renamed over `path` (a link there is
// replaced, never followed). "" or the one line that says what failed.
std::string Write_Textfile(const std::string& path, const std::string& text);
