#pragma once
// --textfile: the metrics of each readout for node_exporter's textfile
// collector, written after it; a write that fails is said once, and once
// more when the file is written again.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Metrics.h"
#include "common/Protocol.h"
#include "common/Readout.h"
#include "common/Records.h"

namespace cli {

class Textfile_Writer {
public:
    Textfile_Writer(std::string path, const PCI_Info& found, const Chip_Info& chip);
    bool wanted() const { return !path_.empty(); }
    // The readout's metrics: `read` false when the sequence did not run;
    // `claimed` holds the devices a kernel client drives.
    void write(const Sensor_Readout& sensors, const Packet_Values& values, const Packet_Limits& limits, bool read,
               const proto::Bus_Outcome& outcome,
               const std::vector<std::uint8_t>& claimed, std::chrono::steady_clock::time_point began);
    bool ever_failed() const { return failed_; }

private:
    std::string path_;
    Metrics_Input metrics_;
    bool failed_ = false;   // ever, in this run
    bool failing_ = false;  // said once, until it is written again
};

}  // namespace cli
