#pragma once
// The faults a bus sequence can meet, as data. What crosses the helper's
// pipe, and what the console tool prints from, is a fault's kind and its
// values (address, base, driver, lock, bound); their names and their words
// stand here alone, so that the window and the console tool say the same
// thing of the same fault, and say it once per change.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class Fault_Kind { Lock_Refused, Driver_Bound, Driver_Left, Lock_Held, Host_Stuck, Port_Fault, No_Answer, Bus_Fault, Stopped };

// An access the port layer had to refuse: the port, and errno (0: not granted).
struct Port_Refused {
    std::uint16_t port = 0;
    int error = 0;
    bool operator==(const Port_Refused&) const = default;
};
std::string Port_Refused_Line(const Port_Refused& refused);

// A kernel driver that took the controller since the start.
struct Driver_Taken {
    std::string driver;    // "piix4_smbus"
    std::string location;  // "0000:00:01.3"
    bool operator==(const Driver_Taken&) const = default;
};

// How one sequence on the bus went, and the values its faults are told with.
struct Bus_Outcome {
    bool lock_held = false;    // the lock wait ran out: the sequence did not run
    std::string lock_refused;  // the lock's own account of why it cannot be had: the sequence did not run
    bool host_stuck = false;   // a cycle was ended by the busy bound
    bool stopped = false;      // cut short by a stop; the chip was put back in bank 0
    std::optional<Port_Refused> port_fault;   // an access the port layer refused
    std::vector<std::uint8_t> no_answer;      // devices that did not acknowledge
    std::vector<std::uint8_t> bus_fault;      // devices whose cycles failed or lost the bus on every try
    std::vector<std::uint8_t> claimed;        // devices a kernel client drives: never touched
    std::optional<Driver_Taken> driver_bound;  // its ports are left for good
    // The kernel's hwmon driver the readings come through no longer holds
    // the chip (unbound, or its module gone while the device stays): its
    // name and the device's directory. Nothing is read until it holds it again.
    std::optional<Driver_Taken> driver_left;
    // The values: the host's base and busy bound, the SMBus lock and its wait.
    std::uint16_t base = 0;
    std::uint32_t busy_bound_ms = 0;
    std::string lock;
    std::uint32_t lock_wait_ms = 0;
    bool operator==(const Bus_Outcome&) const = default;
};

// Whether the sequence ran to its end: not kept from the bus by the lock (held
// or refused) or a driver, and not cut short by a stop. Only then are its
// values readings.
inline bool Ran(const Bus_Outcome& b)
{
    return !b.lock_held && b.lock_refused.empty() && !b.stopped && !b.driver_bound && !b.driver_left;
}

struct Fault_Row {
    Fault_Kind kind;
    const char* name;  // in "faults" of the JSON and the replies, and the metrics' label; null: listed apart
    bool counted;      // a korvex_faults_total counter is kept for it
};
extern const std::array<Fault_Row, 9> fault_table;

// Whether the outcome has a fault of this kind.
bool Has_Fault(const Bus_Outcome& b, Fault_Kind kind);
// The names of the outcome's faults, in the table's order.
std::vector<std::string> Fault_Names(const Bus_Outcome& b);
// The kinds a counter is kept for, by name.
std::vector<std::string> Counted_Fault_Names();

// What is said when a fault of this kind begins (or its values change), and
// when it is over ("" where nothing is said then). One line each, lower case
// as the console tool prints it; the window's log has it as a Sentence.
std::string Fault_Begins(Fault_Kind kind, const Bus_Outcome& b);
std::string Fault_Ends(Fault_Kind kind, const Bus_Outcome& b);
// Why a sequence did not run, for a run that ends there.
std::string Unrun_Line(const Bus_Outcome& b);

// "Said once per change", for every kind: after each outcome, the lines to
// say, in the table's order.
class Fault_Teller {
public:
    std::vector<std::string> update(const Bus_Outcome& outcome);

private:
    struct Said {
        std::string words;     // "" once it is over
        Bus_Outcome outcome;   // its values then, which its end is told with
    };
    std::map<Fault_Kind, Said> said_;
};
