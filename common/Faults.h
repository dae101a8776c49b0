#pragma once
// The faults a bus sequence can meet, as data. What crosses the helper's
// pipe, and what the console tool prints from, is a fault's kind and its
// values (address, base, driver, lock, bound); their names and their words
// stand here alone, so that the window and the console tool say the same
// thing of the same fault, and say it once per change.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Fault_Kind { Lock_Refused, Driver_Bound, Adapter_Left, Driver_Left, Lock_Held, Host_Stuck, Port_Fault, No_Answer, Bus_Fault, Claimed, Stopped };

// The tmpfiles entry that makes the machine's lock directory at boot.
inline constexpr const char* lock_tmpfiles_entry = "korvex-monitor.conf";

// Why a named lock cannot be had. Without it the bus is not used: another
// program may be driving it.
struct Lock_Refusal {
    enum class Cause : std::uint8_t {
        Bad_Name,           // the lock's name is no file name
        Directory_Unopened,  // the directory cannot be opened (ELOOP/ENOTDIR: it is no directory)
        Directory_Refused,   // it belongs to another user, or others may write to it
        File_Unopened,       // the lock file cannot be opened or made (ELOOP: a symbolic link)
        Not_A_File,          // the lock is no regular file
        Owner_Refused,       // the lock file belongs to another user
        Unlockable,          // flock failed: a file system without it
    };
    Cause cause = Cause::Unlockable;
    std::string path;  // the lock's; the directory's for its two causes; the name for Bad_Name
    int error = 0;     // errno, where one was met
    std::uint32_t uid = 0;     // Owner_Refused: the file's owner
    bool machine_dir = false;  // in the machine's own directory, which root can make
    bool operator==(const Lock_Refusal&) const = default;
};
std::string Lock_Refused_Line(const Lock_Refusal& refusal);
// "directory_refused": the protocol's names of the causes, and back.
const char* Lock_Cause_Name(Lock_Refusal::Cause cause);
std::optional<Lock_Refusal::Cause> Lock_Cause_Of(std::string_view name);

// A device a kernel client drives: it is never touched. What frees it is
// told with it: the driver bound to it, and for a hwmon driver's "dummy"
// subclient the driver that holds the chip it belongs to.
struct Claimed_Device {
    std::uint8_t address = 0;
    int adapter = -1;         // its i2c-N, or -1 where that is not known
    std::string driver;       // "" where sysfs does not say
    std::string chip_holder;  // the chip's driver, for a dummy subclient; else ""
    bool operator==(const Claimed_Device&) const = default;
};
std::string Claimed_Line(const Claimed_Device& device);

// An access the port layer had to refuse: the port, and errno (0: not granted).
struct Port_Refused {
    std::uint16_t port = 0;
    int error = 0;
    bool operator==(const Port_Refused&) const = default;
};
std::string Port_Refused_Line(const Port_Refused& refused);

// One line for devices that did not acknowledge, whose values are zeros:
// "no answer from the monitor chip at 0x2D and ...: the values shown for them
// are not readings".
// "the SMBus cycles with the monitor chip at 0x2D failed (...)": said once
// for devices whose cycles failed or lost the bus on every try.
std::string Bus_Fault_Line(const std::vector<std::uint8_t>& devices);
std::string Silent_Devices_Line(const std::vector<std::uint8_t>& silent);

// A kernel driver that took the controller since the start.
struct Driver_Taken {
    std::string driver;    // "piix4_smbus"
    std::string location;  // "0000:00:01.3"
    bool operator==(const Driver_Taken&) const = default;
};

// How one sequence on the bus went, and the values its faults are told with.
struct Bus_Outcome {
    bool lock_held = false;    // the lock wait ran out: the sequence did not run
    std::optional<Lock_Refusal> lock_refused;  // the lock cannot be had: the sequence did not run
    bool host_stuck = false;   // a cycle was ended by the busy bound
    bool stopped = false;      // cut short by a stop; the chip was put back in bank 0
    std::optional<Port_Refused> port_fault;   // an access the port layer refused
    std::vector<std::uint8_t> no_answer;      // devices that did not acknowledge
    std::vector<std::uint8_t> bus_fault;      // devices whose cycles failed or lost the bus on every try
    std::vector<Claimed_Device> claimed;      // devices a kernel client drives: never touched
    std::optional<Driver_Taken> driver_bound;  // its ports are left for good
    // The kernel's adapter the sequences went through has gone (its driver
    // unbound or unloaded): its device node, closed and left for good.
    std::optional<std::string> adapter_left;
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
    return !b.lock_held && !b.lock_refused && !b.stopped && !b.driver_bound && !b.adapter_left && !b.driver_left;
}

// Whether no sequence of this session will run again: the controller's
// ports taken by a kernel driver, or the kernel's adapter gone. A new start
// reads the controller as it is then.
inline bool Left_For_Good(const Bus_Outcome& b) { return b.driver_bound || b.adapter_left; }

struct Fault_Row {
    Fault_Kind kind;
    const char* name;  // in "faults" of the JSON and the replies, and the metrics' label; null: listed apart
    bool counted;      // a korvex_faults_total counter is kept for it
};
extern const std::array<Fault_Row, 11> fault_table;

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
// The claimed devices' addresses, in the outcome's order.
std::vector<std::uint8_t> Claimed_Addresses(const Bus_Outcome& b);

// What --get says of the one byte it could not read: the hwmon driver
// `holder` holds the chip, or the device at `address` did not answer.
std::string Get_Held_Line(const std::string& holder);
std::string Get_No_Answer_Line(std::uint8_t address);

// What the source of the readings has to say once, as values: its words
// are these alone, whoever says them.
struct Source_Note {
    enum class Kind : std::uint8_t {
        Unknown_Chip,       // a device at 0x2D that is none of the five chips (vendor, chip)
        Through_Hwmon,      // the readings come through the kernel's driver (driver, name, dir)
        As99127f_Name,      // the driver's name covers two chips alike
        Driver_Let_Go,      // the driver's device no longer names the chip (driver, dir)
        Fan_Nearest_Count,  // more than one count gives the driver's speed (fan, rpm, divisor)
    };
    Kind kind = Kind::Unknown_Chip;
    std::string driver, name, dir;
    std::uint16_t vendor = 0;
    std::uint8_t chip = 0;
    int fan = 0;
    long rpm = 0, divisor = 0;
    static Source_Note Of(Kind kind)
    {
        Source_Note n;
        n.kind = kind;
        return n;
    }
    bool operator==(const Source_Note&) const = default;
};
std::string Note_Line(const Source_Note& note);
// The protocol's names of the kinds ("fan_nearest_count"), and back.
const char* Note_Kind_Name(Source_Note::Kind kind);
std::optional<Source_Note::Kind> Note_Kind_Of(std::string_view name);
// Notes with one key are said once: a fan's speed may drift, its note is
// still the same note.
std::string Note_Key(const Source_Note& note);

// "Said once" for what the sources note: the sources and the helper hand
// every note on with each stage, as data; the front end that says them
// keeps this one teller, across helpers too.
class Note_Teller {
public:
    // The lines of the notes not said before, in their order.
    std::vector<std::string> update(const std::vector<Source_Note>& notes);

private:
    std::set<std::string> said_;
};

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
    std::vector<std::uint8_t> claimed_said_;  // each claimed device is said once, ever
};
