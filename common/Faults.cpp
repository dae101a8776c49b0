#include "common/Faults.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Display.h"
#include "common/MyUtils.h"

// In the order the lines are said after a sequence: why it did not run
// first, then what it met on the host and at each device.
const std::array<Fault_Row, 9> fault_table{{
    {Fault_Kind::Lock_Refused, "smbus_lock_refused", true},
    {Fault_Kind::Driver_Bound, "kernel_driver_bound", false},
    {Fault_Kind::Driver_Left, "kernel_driver_left", false},
    {Fault_Kind::Lock_Held, "smbus_lock_held", true},
    {Fault_Kind::Host_Stuck, "smbus_host_stuck", true},
    {Fault_Kind::Port_Fault, nullptr, false},
    {Fault_Kind::No_Answer, nullptr, false},
    {Fault_Kind::Bus_Fault, "smbus_bus_fault", true},
    {Fault_Kind::Stopped, "stopped", false},
}};

std::string Port_Refused_Line(const Port_Refused& r)
{
    return "access to I/O port 0x" + Hex_Str(r.port, 4) + " refused" + (r.error != 0 ? std::string(": ") + std::strerror(r.error) : "");
}

bool Has_Fault(const Bus_Outcome& b, Fault_Kind kind)
{
    switch (kind) {
    case Fault_Kind::Lock_Refused: return !b.lock_refused.empty();
    case Fault_Kind::Driver_Bound: return b.driver_bound.has_value();
    case Fault_Kind::Driver_Left: return b.driver_left.has_value();
    case Fault_Kind::Lock_Held: return b.lock_held;
    case Fault_Kind::Host_Stuck: return b.host_stuck;
    case Fault_Kind::Port_Fault: return b.port_fault.has_value();
    case Fault_Kind::No_Answer: return !b.no_answer.empty();
    case Fault_Kind::Bus_Fault: return !b.bus_fault.empty();
    case Fault_Kind::Stopped: return b.stopped;
    }
    return false;
}

std::vector<std::string> Fault_Names(const Bus_Outcome& b)
{
    std::vector<std::string> names;
    for (const Fault_Row& row : fault_table)
        if (row.name && Has_Fault(b, row.kind)) names.emplace_back(row.name);
    return names;
}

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
    std::snprintf(wait, sizeof wait, "%g", static_cast<double>(b.lock_wait_ms) / 1000.0);  // no locale is set: always "."
    return "another program has held the SMBus lock " + b.lock + " for " + wait + " s";
}

}  // namespace

std::string Fault_Begins(Fault_Kind kind, const Bus_Outcome& b)
{
    switch (kind) {
    case Fault_Kind::Lock_Refused: return "the SMBus is not used without its lock: " + b.lock_refused;
    case Fault_Kind::Driver_Bound:
        return "the kernel driver " + b.driver_bound->driver + " has taken the SMBus controller at " + b.driver_bound->location +
               ", so Korvex leaves its ports for good; start it again to read through the kernel's adapter";
    case Fault_Kind::Driver_Left:
        return "the kernel's driver " + b.driver_left->driver + " no longer holds the monitor chip at " + b.driver_left->location +
               ": nothing is read until it holds it again";
    case Fault_Kind::Lock_Held: return lock_kept(b) + "; readouts wait until it is free";
    case Fault_Kind::Host_Stuck:
        return host(b) + " stays busy; its cycles are ended after " + std::to_string(b.busy_bound_ms) + " ms and read as 0";
    case Fault_Kind::Port_Fault: return Port_Refused_Line(*b.port_fault);
    case Fault_Kind::No_Answer: return Silent_Devices_Line(b.no_answer);
    case Fault_Kind::Bus_Fault: return Bus_Fault_Line(b.bus_fault);
    case Fault_Kind::Stopped: return {};
    }
    return {};
}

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
    case Fault_Kind::Port_Fault:
    case Fault_Kind::Stopped: return {};
    }
    return {};
}

std::string Unrun_Line(const Bus_Outcome& b)
{
    if (b.driver_bound) return Fault_Begins(Fault_Kind::Driver_Bound, b);
    if (b.driver_left) return Fault_Begins(Fault_Kind::Driver_Left, b);
    if (!b.lock_refused.empty()) return Fault_Begins(Fault_Kind::Lock_Refused, b);
    return lock_kept(b) + "; try again when it is done";
}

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
                                row.kind != Fault_Kind::Driver_Left && row.kind != Fault_Kind::Lock_Held;
        if (of_the_run && !ran) continue;
        if (row.kind == Fault_Kind::Lock_Held && (!b.lock_refused.empty() || b.driver_bound)) continue;
        if (row.kind == Fault_Kind::No_Answer && b.host_stuck) continue;
        if (row.kind == Fault_Kind::Stopped) continue;
        const std::string now = Has_Fault(b, row.kind) ? Fault_Begins(row.kind, b) : std::string{};
        if (row.kind == Fault_Kind::Port_Fault) {
            if (!now.empty()) lines.push_back(now);
            continue;
        }
        Said& said = said_[row.kind];
        if (now == said.words) continue;
        if (!now.empty()) lines.push_back(now);
        else if (const std::string end = Fault_Ends(row.kind, said.outcome); !end.empty()) lines.push_back(end);
        said = Said{now, b};
    }
    return lines;
}
