#pragma once
// What the bus helper (korvex-cli --serve) and the window say to each other:
// one JSON object per line each way. The helper holds the hardware privilege
// and answers a short, fixed list of requests; the window only shows answers.
//
//   {"request":"start","id":1}       PCI stage, port grant, privilege drop, chip stage
//   {"request":"chip","id":2}        the chip stage alone, after a deferred one
//   {"request":"readout","id":3}     one readout under the SMBus lock: its
//                                    registers, which the window formats
//   {"request":"stop"}               leave the bus in order and exit
//
// Every reply names its request and echoes its id. A reply carries "faults"
// when its sequence did not run cleanly: "smbus_lock_held" (another program
// kept the lock past the bound: no chip or packet), "smbus_lock_refused"
// (the lock could not be had, "lock_refused":{"cause":...,"path":...,
// "errno":...,"uid":...,"machine_dir":...} says why: the bus was not used,
// no chip or packet), "smbus_host_stuck" (a
// cycle was ended by the busy bound), "stopped" (cut short by a stop),
// "kernel_driver_bound" (a kernel driver took the controller since the
// start: its ports are left for good, "driver_bound" names it),
// "kernel_adapter_left" (the kernel's adapter the sequences went through has
// gone: its node is let go of for good, "adapter_left":{"node":...}),
// "smbus_bus_fault" (cycles failed or lost the bus: "bus_fault" names the
// devices, whose values are no readings); and
// "no_answer" when devices did not acknowledge: ["0x48","0x49"]; "claimed"
// with the devices a kernel client drives: [{"address":"0x48","adapter":0,
// "driver":"lm75","chip_holder":""}]. Each fault
// comes with its values, never with words: "host":{"base":59392,
// "busy_bound_ms":200} with a stuck host, "lock":{"path":...,"wait_ms":3000}
// with a lock held or refused, "driver_bound":{"driver":...,"location":...},
// "port_fault":{"port":3324}; the words are the client's (common/Faults.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Faults.h"
#include "common/Readout.h"
#include "common/Records.h"

namespace proto {

// Longest request line the helper reads; anything longer is refused whole.
inline constexpr std::size_t max_request_bytes = 4096;
// Longest reply line a client reads (a start reply with its log is < 2 KiB).
inline constexpr std::size_t max_reply_bytes = 65536;

enum class Request_Kind { Start, Chip, Readout, Stop };

struct Request {
    Request_Kind kind = Request_Kind::Stop;
    std::optional<std::int64_t> id;
};

// A request line, checked as hostile input: an object with a known
// "request", an integer "id" (optional), and no other member. `error` says what is wrong.
struct Parsed_Request {
    std::optional<Request> request;
    std::optional<std::int64_t> id;  // echoed in the error reply when it could be read
    std::string error;
};
Parsed_Request Parse_Request(std::string_view line);
std::string Request_Line(const Request& request);

// How one sequence on the bus went: its faults as data (common/Faults.h).
using ::Bus_Outcome;
using ::Fault_Names;
using ::Ran;

struct Reply {
    std::string reply;  // "start", "chip", "readout", "error"; "refused" before any request
    std::optional<std::int64_t> id;
    std::vector<std::string> log;  // start: the stages' log lines, in order
    std::string smbus_lock;        // start: the path of the SMBus lock
    std::optional<PCI_Info> pci;
    std::optional<Chip_Info> chip;
    std::optional<Sensor_Readout> readout;  // readout: what it read, never texts
    Bus_Outcome bus;
    std::optional<Lock_Refusal> isa_lock_refused;  // start: the ISA lock could not be opened
    std::vector<Source_Note> notes;  // what the source says once, as values
    std::string error;  // error and refused: one line
    int status = 0;     // refused: the exit status the helper ends with
    bool operator==(const Reply&) const = default;
};
std::string Reply_Line(const Reply& reply);
// Nothing when the line is not a well-formed reply; a client ignores it then.
std::optional<Reply> Parse_Reply(std::string_view line);

// The records as the console tool's --json prints them.
nlohmann::ordered_json PCI_Json(const PCI_Info& info);
nlohmann::ordered_json Chip_Json(const Chip_Info& chip);
nlohmann::ordered_json Packet_Json(const Packet_Data& packet);
nlohmann::ordered_json Readout_Json(const Sensor_Readout& readout);
// The readings as numbers, for scripts: {"Volt1":{"caption":"VCOREA","value":1.744,
// "min":1.568,"max":1.92,"alarm":false},...}, the values the metrics carry,
// with the limits in force ("limits_file":true where they are the user's);
// a field with neither a reading nor judged limits is left out, and one
// without a reading (a fan that stands still) has no "value".
nlohmann::ordered_json Readings_Json(const Packet_Values& values, const Packet_Limits& limits);
// The fields in alarm: ["Fan3"].
nlohmann::ordered_json Alarms_Json(const Packet_Limits& limits);
// "0x48": how addresses stand in "no_answer".
std::vector<std::string> Address_Names(const std::vector<std::uint8_t>& addresses);

}  // namespace proto
