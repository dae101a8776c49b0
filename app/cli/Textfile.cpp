/*
 * Turns each readout into metrics text and writes it to the given path. One metrics record lives
 * as long as the writer: most fields are replaced on each call, while fault counts add up and the
 * last values stay when a sequence did not run.
 */
#include "app/cli/Textfile.h"

#include <algorithm>

#include "app/cli/Console.h"
#include "helper/sensor/winbond.h"

namespace cli {

Textfile_Writer::Textfile_Writer(std::string path, const PCI_Info& found, const Chip_Info& chip) : path_(std::move(path))
{
    metrics_.pci = found;
    metrics_.chip = chip;
    for (const auto& kind : metric_fault_kinds) metrics_.faults_total[kind] = 0;
}

void Textfile_Writer::write(const Sensor_Readout& sensors, const Packet_Values& values, const Packet_Limits& limits,
                            bool read, const proto::Bus_Outcome& outcome, const std::vector<std::uint8_t>& claimed,
                            std::chrono::steady_clock::time_point began)
{
    // With no new readout the previous values and limits stay in the record; the read flag below
    // tells them from fresh ones.
    if (read) {
        metrics_.values = values;
        metrics_.limits = limits;
    }
    metrics_.read = read;
    // Devices whose bytes were no readings: the chip among them fails the readout.
    metrics_.no_answer = outcome.no_answer;
    metrics_.no_answer.insert(metrics_.no_answer.end(), claimed.begin(), claimed.end());
    metrics_.no_answer.insert(metrics_.no_answer.end(), outcome.bus_fault.begin(), outcome.bus_fault.end());
    // A driver that no longer holds the chip gave nothing: no readout of it.
    if (std::all_of(sensors.how.begin(), sensors.how.end(), [](Reading h) { return h == Reading::Absent; }))
        metrics_.no_answer.push_back(winbond::chip_address);
    metrics_.host_stuck = outcome.host_stuck;
    // Steady clock, so a change of the system time cannot distort the duration.
    metrics_.duration_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    metrics_.timestamp_seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Counts readouts, not devices: a counted kind seen on three devices at once adds 1.
    for (const Fault_Row& row : fault_table)
        if (row.counted && Has_Fault(outcome, row.kind)) ++metrics_.faults_total[row.name];
    const std::string problem = Write_Textfile(path_, Metrics_Text(metrics_));
    failed_ = failed_ || !problem.empty();
    // failing_ still holds the previous write's result here, so it is updated last: fail, fail,
    // success gives one error line, then one recovery line.
    if (!problem.empty() && !failing_) Err(problem);
    if (problem.empty() && failing_) Err("the textfile " + path_ + " is written again");
    failing_ = !problem.empty();
}

}  // namespace cli
