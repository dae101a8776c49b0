/*
 * Turns the outcome of a bus sequence, a refused lock or a note about the source of the readings
 * into English lines and short protocol names, and remembers what was already said so a lasting
 * fault is not repeated. Has_Fault decides whether a kind is present, fault_table gives the order
 * and names, and Fault_Begins and Fault_Ends word its start and end. Fault_Teller::update ties
 * these together: it compares the present wording with the one last said and returns just the
 * changes. The wording functions keep no state; the memory is in the two tellers, so one teller
 * has to be kept from sequence to sequence.
 */
#include "common/Faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Display.h"
#include "common/MyUtils.h"

// In the order the lines are said after a sequence: why it did not run
// first, then what it met on the host and at each device.
const std::array<Fault_Row, 11> fault_table{{
    {Fault_Kind::Lock_Refused, "smbus_lock_refused", true},
    {Fault_Kind::Driver_Bound, "kernel_driver_bound", false},
    {Fault_Kind::Adapter_Left, "kernel_adapter_left", false},
    {Fault_Kind::Driver_Left, "kernel_driver_left", false},
    {Fault_Kind::Lock_Held, "smbus_lock_held", true},
    {Fault_Kind::Host_Stuck, "smbus_host_stuck", true},
    {Fault_Kind::Port_Fault, nullptr, false},
    {Fault_Kind::No_Answer, nullptr, false},
    {Fault_Kind::Bus_Fault, "smbus_bus_fault", true},
    {Fault_Kind::Claimed, nullptr, false},
    {Fault_Kind::Stopped, "stopped", false},
}};

namespace {

// The protocol's name of a value of one of the tables below, and back. Every
// value has a row: the first row's name stands for none.
template <class E, std::size_t N>
const char* name_of(const std::array<std::pair<E, const char*>, N>& table, E value)
{
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return table.front().second;
}

// The comparison is exact, case included. A name without a row gives nothing, unlike name_of, so a
// caller can tell an unknown name from the first row's.
template <class E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, const char*>, N>& table, std::string_view name)
{
    for (const auto& [v, n] : table)
        if (name == n) return v;
    return std::nullopt;
}

// errno's words as the console tool says them, whichever locale the window
// runs in: the same line in both programs.
std::string errno_text(int error)
{
    // strerrordesc_np is glibc's untranslated counterpart of strerror and returns null for a
    // number it does not know; such a number, say 9999, is then said as "error 9999".
    const char* words = strerrordesc_np(error);
    return words ? words : "error " + std::to_string(error);
}

// Holds no leading separator: callers put "; " before it. The command with root rights is offered
// just for the machine's own directory; a directory the user chose gets advice instead.
std::string lock_mend_hint(const Lock_Refusal& r)
{
    if (r.machine_dir)
        return std::string("make it as root: sudo systemd-tmpfiles --create ") + lock_tmpfiles_entry +
               " (or run korvex-cli once as root)";
    return "give a directory of your own that nobody else can write to";
}

// Read in both directions, by Lock_Cause_Name and Lock_Cause_Of, so names must stay unique. A new
// cause needs a row here, or it would go out under the first row's name, "bad_name".
constexpr std::array<std::pair<Lock_Refusal::Cause, const char*>, 7> lock_causes{{
    {Lock_Refusal::Cause::Bad_Name, "bad_name"},
    {Lock_Refusal::Cause::Directory_Unopened, "directory_unopened"},
    {Lock_Refusal::Cause::Directory_Refused, "directory_refused"},
    {Lock_Refusal::Cause::File_Unopened, "file_unopened"},
    {Lock_Refusal::Cause::Not_A_File, "not_a_file"},
    {Lock_Refusal::Cause::Owner_Refused, "owner_refused"},
    {Lock_Refusal::Cause::Unlockable, "unlockable"},
}};

}  // namespace

// Which fields of the refusal count depends on its cause: error for the unopened and unlockable
// ones, uid for a wrong owner. For Bad_Name the path field holds the text that the line calls a
// lock name, and no mending hint follows, since no directory is at fault.
std::string Lock_Refused_Line(const Lock_Refusal& r)
{
    using C = Lock_Refusal::Cause;
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // cause added later; the empty return below serves a value outside the enumeration.
    switch (r.cause) {
    case C::Bad_Name: return "lock name '" + r.path + "' is not a file name";
    case C::Directory_Unopened:
        return "cannot open the lock directory " + r.path + ": " +
               (r.error == ELOOP || r.error == ENOTDIR ? std::string("it is no directory, refused") : errno_text(r.error)) +
               "; " + lock_mend_hint(r);
    case C::Directory_Refused:
        return "the lock directory " + r.path + " is refused: it must belong to root and be writable by nobody else, " +
               "or another user could remove or replace its locks; " + lock_mend_hint(r);
    case C::File_Unopened:
        return "cannot open the lock " + r.path + ": " +
               (r.error == ELOOP ? std::string("it is a symbolic link, refused") : errno_text(r.error)) + "; " +
               lock_mend_hint(r);
    case C::Not_A_File: return "cannot open the lock " + r.path + ": it is not a regular file, refused; " + lock_mend_hint(r);
    case C::Owner_Refused:
        return "the lock " + r.path + " is refused: it belongs to uid " + std::to_string(r.uid) + ", not to root; " +
               lock_mend_hint(r);
    case C::Unlockable: return "cannot lock " + r.path + ": " + errno_text(r.error) + "; " + lock_mend_hint(r);
    }
    return {};
}

const char* Lock_Cause_Name(Lock_Refusal::Cause cause) { return name_of(lock_causes, cause); }
std::optional<Lock_Refusal::Cause> Lock_Cause_Of(std::string_view name) { return value_of(lock_causes, name); }

// Has three forms: adapter unknown, held through the chip's own driver, and driven directly. The
// last two end in a command the user can paste, so the names built here must match sysfs exactly.
std::string Claimed_Line(const Claimed_Device& d)
{
    // Sysfs names an I2C device by bus number and four lower-case hex digits: adapter 1 and
    // address 0x2D give "1-002d". Upper-case digits would name no device there.
    auto device_of = [&](std::uint8_t a) { return Lower_Hex(std::to_string(d.adapter) + "-00" + Hex_Str(a, 2)); };
    const std::string at = "the device at 0x" + Hex_Str(d.address, 2);
    // Has to come before device_of is used: a negative adapter number would give a device name
    // that does not exist, so this form offers no command.
    if (d.adapter < 0)
        return "a kernel driver drives " + at + ", so Korvex leaves it alone: `sensors` shows its readings";
    const std::string on = " on i2c-" + std::to_string(d.adapter);
    // A hwmon driver's subclient (w83781d holds the chip's two outputs as
    // "dummy" devices): unbinding it would free nothing; the chip's driver is
    // what holds them.
    if (!d.chip_holder.empty())
        return "the kernel driver " + d.chip_holder + " holds " + at + on + " with the monitor chip at 0x2D, so Korvex leaves " +
               "it alone: `sensors` shows its readings. To read them with Korvex instead, unbind that driver from the chip: echo " +
               device_of(0x2D) + " | sudo tee /sys/bus/i2c/drivers/" + d.chip_holder + "/unbind";
    const std::string driver = d.driver.empty() ? std::string("a kernel driver") : "the kernel driver " + d.driver;
    // With the driver's name unknown, the sentence says "a kernel driver" while the command
    // carries the placeholder DRIVER for the user to fill in.
    const std::string name = d.driver.empty() ? std::string("DRIVER") : d.driver;
    return driver + " drives " + at + on + ", so Korvex leaves it alone: `sensors` shows its readings. To read it with " +
           "Korvex instead: echo " + device_of(d.address) + " | sudo tee /sys/bus/i2c/drivers/" + name + "/unbind";
}

// Keeps the order of the claims and does not remove duplicates.
std::vector<std::uint8_t> Claimed_Addresses(const Bus_Outcome& b)
{
    std::vector<std::uint8_t> out;
    for (const Claimed_Device& d : b.claimed) out.push_back(d.address);
    return out;
}

std::string Get_Held_Line(const std::string& holder)
{
    return "the kernel's driver " + holder + " holds the monitor chip, and --get would read the bus behind its back: without "
           "--get its values come through the driver (to read a register, unbind the driver first)";
}

std::string Get_No_Answer_Line(std::uint8_t address)
{
    return "no answer from the SMBus device at 0x" + Hex_Str(address, 2) + ": nothing there acknowledged its address";
}

namespace {

std::string device_names(const std::vector<std::uint8_t>& devices)
{
    std::string names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The last name is joined by "and", those before it by commas: two devices give "A and B",
        // three give "A, B and C". An empty list gives an empty text.
        if (i > 0) names += i + 1 == devices.size() ? " and " : ", ";
        names += Device_Name(devices[i]);
    }
    return names;
}

}  // namespace

// Expects at least one device, as an empty list would leave a gap in the sentence;
// Fault_Teller::update asks Has_Fault first.
std::string Silent_Devices_Line(const std::vector<std::uint8_t>& silent)
{
    return "no answer from " + device_names(silent) + ": the values shown for them are not readings";
}

std::string Bus_Fault_Line(const std::vector<std::uint8_t>& devices)
{
    return "the SMBus cycles with " + device_names(devices) +
           " failed (the host reported a failed cycle, or lost the bus to another master on every try): the values "
           "shown for them are not readings";
}

namespace {

constexpr std::array<std::pair<Source_Note::Kind, const char*>, 5> note_kinds{{
    {Source_Note::Kind::Unknown_Chip, "unknown_chip"},
    {Source_Note::Kind::Through_Hwmon, "through_hwmon"},
    {Source_Note::Kind::As99127f_Name, "as99127f_name"},
    {Source_Note::Kind::Driver_Let_Go, "driver_let_go"},
    {Source_Note::Kind::Fan_Nearest_Count, "fan_nearest_count"},
}};

}  // namespace

// The kind decides which fields are read: vendor and chip for an unknown chip, driver, name and
// dir for hwmon, fan, rpm and divisor for a fan. The fan text is built beforehand for any kind,
// but used by the last one alone.
std::string Note_Line(const Source_Note& n)
{
    using K = Source_Note::Kind;
    const std::string fan = "Fan " + std::to_string(n.fan);
    switch (n.kind) {
    case K::Unknown_Chip:
        return "the device at 0x2D is not a chip Korvex knows (vendor 0x" + Hex_Str(n.vendor, 4) + ", chip 0x" + Hex_Str(n.chip, 2) +
               "): its registers are read as a Winbond chip's are, and the values shown may be no readings at all";
    case K::Through_Hwmon:
        return "the kernel's driver " + n.driver + " holds the monitor chip, which it names " + n.name + ": its readings come "
               "from the driver's attributes in " + n.dir + ", and Korvex does not use the bus";
    case K::As99127f_Name:
        return "the kernel's driver names the chip as99127f, as it names Asus's chip and its second revision with Winbond's "
               "identifier alike; it is read as the driver reads it, an AS99127F";
    case K::Driver_Let_Go:
        return "the kernel's driver " + n.driver + " no longer holds the monitor chip at " + n.dir +
               ": its values are absent; start Korvex again to read it another way";
    case K::Fan_Nearest_Count:
        return "the kernel's driver shows " + fan + " at " + std::to_string(n.rpm) + " RPM with a divisor of " +
               std::to_string(n.divisor) + ", which more than one count gives: the count nearest that speed is used";
    }
    return {};
}

const char* Note_Kind_Name(Source_Note::Kind kind) { return name_of(note_kinds, kind); }
std::optional<Source_Note::Kind> Note_Kind_Of(std::string_view name) { return value_of(note_kinds, name); }

// Decides when two notes count as the same. A fan's note is keyed by kind and fan number, so fan 2
// at 3000 and later at 3100 RPM both give "fan_nearest_count 2" and are said once. Other kinds
// include the whole line, so a different driver or directory makes a new note.
std::string Note_Key(const Source_Note& n)
{
    const bool of_a_fan = n.kind == Source_Note::Kind::Fan_Nearest_Count;
    return std::string(Note_Kind_Name(n.kind)) + (of_a_fan ? " " + std::to_string(n.fan) : Note_Line(n));
}

// insert reports whether the key was new, which also drops a duplicate within one list. Keys are
// not removed here, so a note that goes away and comes back stays unsaid.
std::vector<std::string> Note_Teller::update(const std::vector<Source_Note>& notes)
{
    std::vector<std::string> lines;
    for (const Source_Note& n : notes)
        if (said_.insert(Note_Key(n)).second) lines.push_back(Note_Line(n));
    return lines;
}

// An error of 0 means there is no errno to explain, and the line then ends at "refused".
std::string Port_Refused_Line(const Port_Refused& r)
{
    return "access to I/O port 0x" + Hex_Str(r.port, 4) + " refused" + (r.error != 0 ? ": " + errno_text(r.error) : "");
}

// The test that makes Fault_Begins usable: a kind reported true here has the optional or the list
// filled that its wording reads. A kind added without a case would count as absent.
bool Has_Fault(const Bus_Outcome& b, Fault_Kind kind)
{
    switch (kind) {
    case Fault_Kind::Lock_Refused: return b.lock_refused.has_value();
    case Fault_Kind::Driver_Bound: return b.driver_bound.has_value();
    case Fault_Kind::Adapter_Left: return b.adapter_left.has_value();
    case Fault_Kind::Driver_Left: return b.driver_left.has_value();
    case Fault_Kind::Lock_Held: return b.lock_held;
    case Fault_Kind::Host_Stuck: return b.host_stuck;
    case Fault_Kind::Port_Fault: return b.port_fault.has_value();
    case Fault_Kind::No_Answer: return !b.no_answer.empty();
    case Fault_Kind::Bus_Fault: return !b.bus_fault.empty();
    case Fault_Kind::Claimed: return !b.claimed.empty();
    case Fault_Kind::Stopped: return b.stopped;
    }
    return false;
}

// Names come in the table's order, not sorted. Kinds whose row has a null name, such as No_Answer,
// are left out even when present.
std::vector<std::string> Fault_Names(const Bus_Outcome& b)
{
    std::vector<std::string> names;
    for (const Fault_Row& row : fault_table)
        if (row.name && Has_Fault(b, row.kind)) names.emplace_back(row.name);
    return names;
}

// Lists the names that can be counted, whatever has happened so far. A counted row must have a
// name, because a null pointer cannot become a string.
std::vector<std::string> Counted_Fault_Names()
{
    std::vector<std::string> names;
    for (const Fault_Row& row : fault_table)
        if (row.counted) names.emplace_back(row.name);
    std::sort(names.begin(), names.end());  // the exposition's order
    return names;
}

namespace {

std::string host(const Bus_Outcome& b) { return "the SMBus host at 0x" + Hex_Str(b.base, 4); }

std::string lock_kept(const Bus_Outcome& b)
{
    char wait[32];
    // %g drops trailing zeros: 3000 ms becomes "3" and 2500 ms "2.5". Its six significant digits
    // fit the buffer with room to spare.
    std::snprintf(wait, sizeof wait, "%g", static_cast<double>(b.lock_wait_ms) / 1000.0);  // no locale is set: always "."
    return "another program has held the SMBus lock " + b.lock + " for " + wait + " s";
}

}  // namespace

// Call it only for a kind that Has_Fault confirms: several cases dereference an optional without
// looking. The returned words also serve as the fault's identity in Fault_Teller::update, so
// anything put in them that varies between sequences would make the fault be said again each time.
std::string Fault_Begins(Fault_Kind kind, const Bus_Outcome& b)
{
    switch (kind) {
    case Fault_Kind::Lock_Refused: return "the SMBus is not used without its lock: " + Lock_Refused_Line(*b.lock_refused);
    case Fault_Kind::Driver_Bound:
        return "the kernel driver " + b.driver_bound->driver + " has taken the SMBus controller at " + b.driver_bound->location +
               ", so Korvex leaves its ports for good; start it again to read through the kernel's adapter";
    case Fault_Kind::Adapter_Left:
        return "the kernel's SMBus adapter " + *b.adapter_left +
               " has gone (its driver was unbound or unloaded), so Korvex has let go of it for good; start it again "
               "to read the SMBus as it is now";
    case Fault_Kind::Driver_Left:
        return "the kernel's driver " + b.driver_left->driver + " no longer holds the monitor chip at " + b.driver_left->location +
               ": nothing is read until it holds it again";
    case Fault_Kind::Lock_Held: return lock_kept(b) + "; readouts wait until it is free";
    case Fault_Kind::Host_Stuck:
        return host(b) + " stays busy; its cycles are ended after " + std::to_string(b.busy_bound_ms) + " ms and read as 0";
    case Fault_Kind::Port_Fault: return Port_Refused_Line(*b.port_fault);
    case Fault_Kind::No_Answer: return Silent_Devices_Line(b.no_answer);
    case Fault_Kind::Bus_Fault: return Bus_Fault_Line(b.bus_fault);
    // Words the first device alone; Fault_Teller::update goes through the list itself to say the
    // others.
    case Fault_Kind::Claimed: return b.claimed.empty() ? std::string() : Claimed_Line(b.claimed.front());
    case Fault_Kind::Stopped: return {};
    }
    return {};
}

// Expects the outcome that was stored when the fault was said, not the present one: once the fault
// is over, driver_left is empty, and dereferencing it for the driver's name would be undefined. An
// empty result means the end passes in silence.
std::string Fault_Ends(Fault_Kind kind, const Bus_Outcome& b)
{
    switch (kind) {
    case Fault_Kind::Lock_Refused: return "the SMBus lock can be had again";
    case Fault_Kind::Lock_Held: return "the SMBus lock is free again";
    case Fault_Kind::Driver_Left: return "the monitor chip is read through the kernel's driver " + b.driver_left->driver + " again";
    case Fault_Kind::Host_Stuck: return host(b) + " answers again";
    case Fault_Kind::No_Answer: return "the SMBus devices answer again";
    case Fault_Kind::Bus_Fault: return "the SMBus cycles complete again";
    // The ports are left for good; a refused port is said at each access.
    case Fault_Kind::Driver_Bound:
    case Fault_Kind::Adapter_Left:
    case Fault_Kind::Port_Fault:
    case Fault_Kind::Claimed:
    case Fault_Kind::Stopped: return {};
    }
    return {};
}

// For a sequence that did not run; given one that did, the last return would blame the lock
// wrongly. A controller, adapter or driver that is gone comes before a refused lock, unlike in
// fault_table, and a single reason is given.
std::string Unrun_Line(const Bus_Outcome& b)
{
    if (b.driver_bound) return Fault_Begins(Fault_Kind::Driver_Bound, b);
    if (b.adapter_left) return Fault_Begins(Fault_Kind::Adapter_Left, b);
    if (b.driver_left) return Fault_Begins(Fault_Kind::Driver_Left, b);
    if (b.lock_refused) return Fault_Begins(Fault_Kind::Lock_Refused, b);
    return lock_kept(b) + "; try again when it is done";
}

// Feeds one outcome in and gets back the lines that are new since the last call, in the table's
// order. A stopped sequence returns before anything is touched, so what was said earlier still
// stands for the next one.
std::vector<std::string> Fault_Teller::update(const Bus_Outcome& b)
{
    std::vector<std::string> lines;
    // A sequence cut short tells nothing of the bus.
    if (b.stopped) return lines;
    const bool ran = Ran(b);
    for (const Fault_Row& row : fault_table) {
        // What a sequence that did not run cannot tell stays as it was
        // said; so does whether devices answer, behind a stuck host.
        const bool of_the_run = row.kind != Fault_Kind::Lock_Refused && row.kind != Fault_Kind::Driver_Bound &&
                                row.kind != Fault_Kind::Adapter_Left && row.kind != Fault_Kind::Driver_Left &&
                                row.kind != Fault_Kind::Lock_Held;
        // Skipping leaves the stored words alone. Otherwise a sequence that never reached the bus
        // would look free of faults, and the teller would announce that devices answer again.
        if (of_the_run && !ran) continue;
        // When the lock was refused or the ports were left, lock_held being false does not show
        // that the lock is free, so "free again" must not be said.
        if (row.kind == Fault_Kind::Lock_Held && (b.lock_refused || Left_For_Good(b))) continue;
        if (row.kind == Fault_Kind::No_Answer && b.host_stuck) continue;
        if (row.kind == Fault_Kind::Stopped) continue;
        const std::string now = Has_Fault(b, row.kind) ? Fault_Begins(row.kind, b) : std::string{};
        // Each device a kernel client drives is said once: it stays the
        // kernel's however often it is met.
        if (row.kind == Fault_Kind::Claimed) {
            // Devices are remembered by address alone and not forgotten here, so a second claim on
            // 0x48 stays quiet even with another driver or adapter.
            for (const Claimed_Device& d : b.claimed) {
                if (std::find(claimed_said_.begin(), claimed_said_.end(), d.address) != claimed_said_.end()) continue;
                claimed_said_.push_back(d.address);
                lines.push_back(Claimed_Line(d));
            }
            continue;
        }
        // Goes round the stored words on purpose: the same refusal met in two sequences in a row
        // is said twice.
        if (row.kind == Fault_Kind::Port_Fault) {
            if (!now.empty()) lines.push_back(now);
            continue;
        }
        // A kind not met before starts with empty words, which equal an absent fault's, so nothing
        // is said to have ended that never began.
        Said& said = said_[row.kind];
        // Compares wording, not mere presence. If 0x48 is silent and then 0x49 falls silent too,
        // the line differs and is said anew, with no end line between; the same silent device
        // twice says nothing.
        if (now == said.words) continue;
        if (!now.empty()) lines.push_back(now);
        else if (const std::string end = Fault_Ends(row.kind, said.outcome); !end.empty()) lines.push_back(end);
        // Must come last, since the end line above reads the old outcome. Storing empty words at
        // the end of a fault lets its next start be said again.
        said = Said{now, b};
    }
    return lines;
}
