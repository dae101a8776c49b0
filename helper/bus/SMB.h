#pragma once
// SMBus byte-data cycles on the PIIX4/ICH host controller at a given I/O base.
#include <chrono>
#include <bitset>
#include <cstdint>
#include <vector>

#include "ports/Bus_Clock.h"
#include "ports/Smbus_Registers.h"


class Smbus_Adapter;

namespace smbus {
// When to take the first look at the host after a start, for writes [0] and
// reads [1], learnt within a sequence: the 1 ms sleep, and on a bus slower
// than that (a byte read takes 2.4 ms on these south bridges' 16 kHz bus)
// as much of the rest as cycles of that kind were seen to need, so that a
// cycle costs one wake-up instead of one per poll. Each later first look is
// a try: a host that shows busy as often however late the look comes (QEMU's
// shows it once after every start) keeps the look it had.
struct First_Look {
    std::chrono::microseconds extra{};  // after the 1 ms sleep
    std::chrono::microseconds tried{};  // the last raise of `extra`, still to be judged
    unsigned looks_before = 0;  // busy looks of the cycle that raised it
    bool no_better = false;  // a later look did not help: stop trying
};
// How the last cycle ended, from the flags its own wait read: only a
// completed cycle's byte is a reading.
enum class Cycle_End { Done, Killed, No_Answer, Lost_Bus, Failed };
}  // namespace smbus

// What the bus layer keeps of the sequences it runs: each cycle's outcome,
// the first look, the adapter, the stop. Each runner has its own and makes
// it current while it runs a sequence (Smbus_State_Scope); the entry points
// below work on the current one, a thread's own where none was made current.
struct Smbus_State {
    std::uint64_t timeouts = 0;  // busy waits given up (the cycle killed), ever
    std::uint64_t timeouts_at_begin = 0;  // ...when the sequence began
    bool stopping = false;
    bool given_up = false;  // a wait of this sequence ran into the bound
    std::bitset<128> no_answer;  // of this sequence, by 7-bit address
    std::bitset<128> bus_fault;  // of this sequence: a failed cycle, or the bus lost on every try
    bool lost_on_every_try = false;  // a cycle of this sequence did: the rest get one try each
    Smbus_Adapter* adapter = nullptr;  // the kernel's, in place of the ports
    bool follows_installed = false;    // a thread's own: the adapter installed now
    std::bitset<128> probed, claimed;  // through the adapter: asked once, held by a kernel client
    smbus::First_Look first_look[2];
    smbus::Cycle_End last_end = smbus::Cycle_End::Done;
    // A state of its own on the adapter installed now (Install_Smbus_Adapter).
    static Smbus_State for_installed_adapter();
};
class Smbus_State_Scope {
public:
    explicit Smbus_State_Scope(Smbus_State& state);
    ~Smbus_State_Scope();
    Smbus_State_Scope(const Smbus_State_Scope&) = delete;
    Smbus_State_Scope& operator=(const Smbus_State_Scope&) = delete;

private:
    Smbus_State* previous_;
};

void SMBus_Wait_Ready(std::uint16_t base);
void SMBus_Wait_Done(std::uint16_t base);
std::uint16_t SMBus_Transaction(std::uint16_t base, std::uint8_t command, std::uint8_t slave, std::uint8_t read);
std::uint16_t SMBus_Read_Byte(std::uint16_t base, std::uint8_t command, std::uint8_t slave);
void SMBus_Write_Byte(std::uint16_t base, std::uint8_t command, std::uint8_t slave, std::uint8_t value);

// How many busy waits have been given up (and the cycle killed) since start.
// The callers compare it before and after a sequence and report a new stretch once.
std::uint64_t SMBus_Timeouts();

// Marks the start of a bus sequence (the chip stage, one readout). Once a
// wait of a sequence has run into the busy bound, its later waits give up at
// once instead of waiting again: a host that does not answer costs a
// sequence one bound, not one per cycle. The next sequence tries afresh.
void SMBus_Begin_Sequence();

// While set, every byte operation returns at once without touching the bus
// (a read gives 0): a sequence under way then ends at the next cycle
// boundary. The runner sets it when a stop is asked for (the window closing
// in the middle of a readout, a stop signal).
void SMBus_Stop_Sequence(bool stop);

// The kernel's adapter in place of the host's ports (nullptr: the ports),
// for the states made from now on and for each thread's own. Byte operations
// then go through it: its timeouts count as the bound's, an address nobody
// acknowledges is said in SMBus_No_Answer, and an address a kernel client has
// claimed is never read or written.
void Install_Smbus_Adapter(Smbus_Adapter* adapter);
// What one sequence met, as the bus layer saw it, handed back at its end.
// Each list holds 7-bit addresses in ascending order.
struct Sequence_End {
    bool host_stuck = false;  // a busy wait of it was given up (the cycle killed)
    // Cycles that ended with the device-error flag (no acknowledge), read
    // from the status the cycle's own wait already read: no access added.
    std::vector<std::uint8_t> no_answer;
    // Cycles the host ended as failed or lost to another master on every
    // try: their bytes are no readings. Through the kernel's adapter: EIO, EAGAIN.
    std::vector<std::uint8_t> bus_fault;
    // Through the kernel's adapter: the addresses a kernel client holds (EBUSY).
    std::vector<std::uint8_t> claimed;
};
// Ends a sequence begun with SMBus_Begin_Sequence, and says what it met; on
// the adapter the next selects its addresses afresh.
Sequence_End SMBus_End_Sequence();

