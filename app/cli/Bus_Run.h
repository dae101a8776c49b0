#pragma once
// What the console tool does on the bus once it is open: the PCI stage and
// the chip's identification as the window's start-up shows them, then one
// readout, one byte (--get) or a readout every interval (--watch); what went
// wrong said once per change, and folded into the exit status.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <signal.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/Open_Bus.h"
#include "app/cli/Options.h"
#include "app/cli/Textfile.h"
#include "common/Display.h"
#include "common/Faults.h"
#include "common/Limits.h"
#include "common/Protocol.h"
#include "common/Readout.h"
#include "helper/Bus_Session.h"

namespace cli {

class Bus_Run {
public:
    Bus_Run(const Options& o, Open_Bus& bus);
    // Each returns the exit status, the output flushed and closed.
    int Run();

private:
    int get_byte();
    int readouts();
    int watch(std::chrono::steady_clock::time_point due);
    bool readout();
    bool wait_for_the_bus(std::chrono::steady_clock::time_point& due);
    bool sleep_until(std::chrono::steady_clock::time_point due) const;
    std::chrono::steady_clock::time_point next_due(std::chrono::steady_clock::time_point due) const;
    void print_readout();
    void print_unrun() const;
    void log_line(std::string_view line) const;
    bool account(const Bus_Outcome& outcome);
    int status_unrun() const;
    int status_of_run() const;
    void report(nlohmann::ordered_json& j) const;
    void say_faults(const Bus_Outcome& outcome);
    void say_notes(const std::vector<Source_Note>& notes);
    void print_packet() const;
    bool rows_shown_ = false;  // the start-up's rows went out with the first readout

    const Options& o_;
    Open_Bus& bus_;
    std::string separator_;
    sigset_t open_mask_{};  // --watch: the mask its sleeps let the stop signals through
    std::unique_ptr<Bus_Session> session_;
    PCI_Info found_;
    Fault_Teller faults_;  // what went wrong, said once per change
    bool host_ever_stuck_ = false;
    bool bus_ever_faulty_ = false;  // a cycle failed or lost the bus on every try
    bool chip_ever_silent_ = false;
    std::vector<std::uint8_t> claimed_;  // devices a kernel client drives, said once each
    proto::Bus_Outcome reported_;        // what went wrong in the sequences one JSON object reports
    proto::Bus_Outcome unrun_;           // the last sequence that did not run, and why
    Note_Teller notes_;  // what the source notes, said once each
    Chip_Info chip_;
    Packet_Data packet_;
    Packet_Values values_;
    User_Limits user_limits_;
    Packet_Limits limits_;  // the last readout's, in force
    Alarm_Teller alarms_;   // each alarm's beginning and end, said once
    std::unique_ptr<Textfile_Writer> textfile_;
    nlohmann::ordered_json doc_;
};

}  // namespace cli
