#include "helper/bus/SMB.h"

#include <algorithm>
#include <bitset>
#include <cerrno>

#include "helper/bus/Kernel_Bus.h"
#include "ports/Port_IO.h"
#include "helper/bus/Process_Messages.h"

namespace {

// Where no runner has made its own state current (tests of single cycles,
// the soak): one for the thread, as the entry points always had.
Smbus_Adapter* installed_adapter = nullptr;
Smbus_State make_thread_state()
{
    Smbus_State s;
    s.follows_installed = true;
    return s;
}
thread_local Smbus_State thread_state = make_thread_state();
thread_local Smbus_State* current = &thread_state;
Smbus_State& st() { return *current; }
Smbus_Adapter* bus_adapter() { return st().follows_installed ? installed_adapter : st().adapter; }

// When to take the first look at the host after a start, for writes [0] and
// reads [1], learnt within a sequence: the 1 ms sleep, and on a bus slower
// than that (a byte read takes 2.4 ms on these south bridges' 16 kHz bus)
// as much of the rest as cycles of that kind were seen to need, so that a
// cycle costs one wake-up instead of one per poll. Each later first look is
// a try: a host that shows busy as often however late the look comes (QEMU's
// shows it once after every start) keeps the look it had.
constexpr std::chrono::microseconds first_look_most{20000};

using smbus::First_Look;

void learn_first_look(First_Look& f, unsigned busy_looks)
{
    if (f.tried.count() > 0) {
        const bool helped = busy_looks < f.looks_before;
        if (!helped) {
            f.extra -= f.tried;
            f.no_better = true;
        }
        f.tried = {};
        if (!helped) return;
    }
    if (f.no_better || busy_looks == 0) return;
    const auto raise = std::min(first_look_most - f.extra, (busy_looks > 1 ? busy_looks - 1 : 1) * smbus::busy_poll_interval);
    if (raise.count() <= 0) return;
    f.extra += raise;
    f.tried = raise;
    f.looks_before = busy_looks;
}

// Through the kernel's adapter: false when the address is a kernel client's.
bool adapter_may_use(std::uint8_t slave)
{
    const std::size_t a = slave & 0x7Fu;
    if (!st().probed.test(a)) {
        st().probed.set(a);
        if (bus_adapter()->claim(slave) == -EBUSY) st().claimed.set(a);
    }
    return !st().claimed.test(a);
}

// The adapter's error, as the port path would have reported it.
void adapter_fault(int error, std::uint8_t slave)
{
    if (error == -ETIMEDOUT) {
        // As on the ports: one bound per sequence, the rest ends at once.
        ++st().timeouts;
        st().given_up = true;
        return;
    }
    // The drivers say a failed cycle or a lost bus (after the core's own
    // retries) with EIO or EAGAIN, a device that does not acknowledge with
    // ENXIO (EREMOTEIO on some adapters).
    if (error == -EIO || error == -EAGAIN) st().bus_fault.set(slave & 0x7Fu);
    // A client the kernel made at the address since the sequence asked:
    // it is the kernel's from now on, as if it had been at the start.
    else if (error == -EBUSY) st().claimed.set(slave & 0x7Fu);
    else st().no_answer.set(slave & 0x7Fu);
}

std::uint8_t read_status(std::uint16_t base)
{
    return DlPortReadPortUchar(static_cast<std::uint16_t>(base + smbus::host_status));
}

void write_reg(std::uint16_t base, std::uint16_t offset, std::uint8_t value)
{
    DlPortWritePortUchar(static_cast<std::uint16_t>(base + offset), value);
}

// Ends a cycle that the host never finished, as Intel's drivers do: set the
// kill bit, give the host a moment, clear the bit again. The host then shows
// "failed", which the caller's write-back clears with the other flags.
std::uint8_t kill_cycle(std::uint16_t base)
{
    write_reg(base, smbus::host_control, smbus::control_kill);
    Bus_Time().sleep(std::chrono::milliseconds(1));
    write_reg(base, smbus::host_control, 0);
    ++st().timeouts;
    return read_status(base);
}

// Polls while the host is busy, letting the window run and sleeping
// between polls. Returns false when the bound ran out and the cycle had to
// be killed. `busy_looks` counts the looks that found it busy; `waited` is
// what was slept past the 1 ms before the first look, counted in the bound.
bool wait_while_busy(std::uint16_t base, std::uint8_t& status, unsigned* busy_looks = nullptr,
                     std::chrono::microseconds waited = {})
{
    status = read_status(base);
    if (!(status & smbus::status_busy)) return true;
    if (st().given_up) {
        // The host did not answer this sequence: end the cycle at once,
        // without a second bound, so that it is not left hanging either.
        status = kill_cycle(base);
        return false;
    }
    const auto deadline = Bus_Time().now() + smbus::busy_bound - waited;
    while (status & smbus::status_busy) {
        if (busy_looks) ++*busy_looks;
        Process_Messages();
        if (Bus_Time().now() >= deadline) {
            status = kill_cycle(base);
            st().given_up = true;
            return false;
        }
        Bus_Time().sleep(smbus::busy_poll_interval);
        status = read_status(base);
    }
    return true;
}

void wait_ready(std::uint16_t base)
{
    std::uint8_t status = 0;
    wait_while_busy(base, status);
    // Completion and error flags latch until written back as ones; clear the
    // last cycle's so they cannot be taken for this one's.
    if (status & smbus::status_flags)
        write_reg(base, smbus::host_status, status);
}

}  // namespace

std::uint64_t SMBus_Timeouts() { return st().timeouts; }
void SMBus_Stop_Sequence(bool stop) { st().stopping = stop; }
void SMBus_Begin_Sequence()
{
    st().timeouts_at_begin = st().timeouts;
    st().given_up = false;
    st().no_answer.reset();
    st().bus_fault.reset();
    st().lost_on_every_try = false;
    // Each sequence asks the kernel again which addresses its clients hold.
    st().probed.reset();
    st().claimed.reset();
    st().first_look[0] = First_Look{};
    st().first_look[1] = First_Look{};
}

void Install_Smbus_Adapter(Smbus_Adapter* a)
{
    installed_adapter = a;
    st().probed.reset();
    st().claimed.reset();
}


Smbus_State Smbus_State::for_installed_adapter()
{
    Smbus_State s;
    s.adapter = installed_adapter;
    return s;
}

Smbus_State_Scope::Smbus_State_Scope(Smbus_State& state) : previous_(current) { current = &state; }
Smbus_State_Scope::~Smbus_State_Scope() { current = previous_; }

namespace {
std::vector<std::uint8_t> addresses(const std::bitset<128>& set)
{
    std::vector<std::uint8_t> out;
    for (unsigned a = 0; a < set.size(); ++a)
        if (set.test(a)) out.push_back(static_cast<std::uint8_t>(a));
    return out;
}
}  // namespace

Sequence_End SMBus_End_Sequence()
{
    Sequence_End end;
    end.host_stuck = st().timeouts != st().timeouts_at_begin;
    end.no_answer = addresses(st().no_answer);
    end.bus_fault = addresses(st().bus_fault);
    end.claimed = addresses(st().claimed);
    if (Smbus_Adapter* a = bus_adapter()) a->close();
    return end;
}

void SMBus_Wait_Ready(std::uint16_t base) { wait_ready(base); }

void SMBus_Wait_Done(std::uint16_t base)
{
    std::uint8_t status = 0;
    wait_while_busy(base, status);
}

namespace {

using smbus::Cycle_End;

// Records what a cycle's end means for its device once its tries are over.
void note_end(Cycle_End end, std::uint8_t slave)
{
    if (end == Cycle_End::No_Answer) st().no_answer.set(slave & 0x7Fu);
    if (end == Cycle_End::Lost_Bus || end == Cycle_End::Failed) st().bus_fault.set(slave & 0x7Fu);
    if (end == Cycle_End::Lost_Bus) st().lost_on_every_try = true;
}

// Whether a cycle that lost the bus is to be run again. Once one of the
// sequence lost it on every try, the others get one try each: a bus that
// another master keeps costs a sequence a few cycles more, not three times
// its length.
bool try_again(int tries)
{
    return st().last_end == Cycle_End::Lost_Bus && tries < smbus::collision_tries && !st().lost_on_every_try && !st().given_up && !st().stopping;
}

}  // namespace

std::uint16_t SMBus_Transaction(std::uint16_t base, std::uint8_t command, std::uint8_t slave, std::uint8_t read)
{
    wait_ready(base);
    write_reg(base, smbus::host_command, command);
    write_reg(base, smbus::transmit_address, static_cast<std::uint8_t>((slave << 1) | (read & smbus::address_read)));
    write_reg(base, smbus::host_control, smbus::control_start | smbus::control_byte_data);
    First_Look& look = st().first_look[read & smbus::address_read];
    Bus_Time().sleep(std::chrono::milliseconds(1) + look.extra);
    Process_Messages();
    std::uint8_t status = 0;
    unsigned busy_looks = 0;
    const bool done = wait_while_busy(base, status, &busy_looks, look.extra);
    if (done) learn_first_look(look, busy_looks);
    const std::uint8_t data1 = DlPortReadPortUchar(static_cast<std::uint16_t>(base + smbus::host_data1));
    const std::uint8_t data0 = DlPortReadPortUchar(static_cast<std::uint16_t>(base + smbus::host_data0));
    // A killed cycle answers like a device that is not there.
    if (!done) {
        st().last_end = Cycle_End::Killed;
        return 0;
    }
    // Each flag as i2c-i801 reads it: a failed cycle is an I/O error, a
    // device error no answer, a bus error a lost arbitration. None of them
    // leaves a byte that was read.
    if (status & smbus::status_failed) st().last_end = Cycle_End::Failed;
    else if (status & smbus::status_bus_collision) st().last_end = Cycle_End::Lost_Bus;
    else if (status & smbus::status_device_error) st().last_end = Cycle_End::No_Answer;
    else st().last_end = Cycle_End::Done;
    if (st().last_end != Cycle_End::Done) return 0;
    return static_cast<std::uint16_t>(data1 * 256 + data0);
}

std::uint16_t SMBus_Read_Byte(std::uint16_t base, std::uint8_t command, std::uint8_t slave)
{
    if (st().stopping) return 0;
    if (bus_adapter()) {
        if (st().given_up || !adapter_may_use(slave)) return 0;
        const int v = bus_adapter()->read_byte_data(slave, command);
        if (v < 0) adapter_fault(v, slave);
        Process_Messages();
        return v < 0 ? 0 : static_cast<std::uint16_t>(v & 0xFF);
    }
    for (int tries = 1;; ++tries) {
        wait_ready(base);
        // Cleared first, so a device that does not answer reads as 0.
        write_reg(base, smbus::host_data0, 0);
        write_reg(base, smbus::host_data1, 0);
        const std::uint16_t value = SMBus_Transaction(base, command, slave, 1) & 0xFFu;
        if (try_again(tries)) continue;
        note_end(st().last_end, slave);
        return value;
    }
}

void SMBus_Write_Byte(std::uint16_t base, std::uint8_t command, std::uint8_t slave, std::uint8_t value)
{
    if (st().stopping) return;
    if (bus_adapter()) {
        if (st().given_up || !adapter_may_use(slave)) return;
        if (const int e = bus_adapter()->write_byte_data(slave, command, value); e < 0) adapter_fault(e, slave);
        Process_Messages();
        return;
    }
    wait_ready(base);
    // Two 16-bit stores: data 0 = value and data 1 = 0, then data 1 = value and
    // block data = 0. Data 1 ends up holding the value too; the byte-data
    // protocol sends only data 0.
    for (int tries = 1;; ++tries) {
        DlPortWritePortUshort(static_cast<std::uint16_t>(base + smbus::host_data0), value);
        DlPortWritePortUshort(static_cast<std::uint16_t>(base + smbus::host_data1), value);
        SMBus_Transaction(base, command, slave, 0);
        if (!try_again(tries)) break;
        wait_ready(base);
    }
    note_end(st().last_end, slave);
}
