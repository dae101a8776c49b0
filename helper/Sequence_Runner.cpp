#include "helper/Sequence_Runner.h"

#include <time.h>

#include <filesystem>
#include <optional>

#include "common/MyUtils.h"
#include "common/Readout.h"
#include "ports/Port_IO.h"
#include "helper/bus/SMB.h"

proto::Bus_Outcome Run_Readout(Sequence_Runner& session, std::uint16_t base, Sensor_Readout& readout)
{
    const proto::Bus_Outcome outcome = session.run(base, [&] { readout = Read_Sensors(base, winbond::chip_address); });
    Mark_Outcome(readout, outcome);
    return outcome;
}

void Mark_Outcome(Sensor_Readout& readout, const proto::Bus_Outcome& outcome)
{
    std::vector<std::uint8_t> silent = outcome.no_answer;
    silent.insert(silent.end(), outcome.bus_fault.begin(), outcome.bus_fault.end());
    Mark_Devices(readout, silent, Claimed_Addresses(outcome));
}

Claimed_Device Claimed_By(const std::string& sysfs, int adapter_number, std::uint8_t address)
{
    Claimed_Device d{address, adapter_number, {}, {}};
    if (adapter_number < 0) return d;
    auto driver_of = [&](std::uint8_t a) {
        const std::string device = std::to_string(adapter_number) + "-00" + Lower_Hex(Hex_Str(a, 2));
        std::error_code ec;
        const auto link = std::filesystem::read_symlink(sysfs + "/bus/i2c/devices/" + device + "/driver", ec);
        return ec ? std::string() : link.filename().string();
    };
    d.driver = driver_of(address);
    // A hwmon driver holds the chip's two temperature outputs as "dummy"
    // devices: what frees them is that driver.
    if (d.driver == "dummy" && address != winbond::chip_address) d.chip_holder = driver_of(winbond::chip_address);
    return d;
}

Sequence_Runner::Sequence_Runner(std::string_view lock_dir, std::chrono::milliseconds lock_wait, const std::string& lock_trace)
    : lock_wait_(lock_wait), locking_(!lock_dir.empty())
{
    if (!locking_) return;
    isabus_ = Named_Lock(named_lock::isabus_name, lock_dir);
    smbus_ = Named_Lock(named_lock::smbus_name, lock_dir);
    smbus_.trace_to(lock_trace);
}

std::optional<Lock_Refusal> Sequence_Runner::isa_lock_refusal() const
{
    // Where the SMBus lock fails too, its own line says it at the first sequence.
    if (!locking_ || isabus_.is_open() || !smbus_.is_open()) return std::nullopt;
    return isabus_.refusal();
}

proto::Bus_Outcome Sequence_Runner::run(std::uint16_t base, const std::function<void()>& sequence)
{
    proto::Bus_Outcome outcome;
    // The values the outcome's faults are told with.
    outcome.base = base;
    outcome.busy_bound_ms = static_cast<std::uint32_t>(smbus::busy_bound.count());
    outcome.lock = smbus_.path();
    outcome.lock_wait_ms = static_cast<std::uint32_t>(lock_wait_.count());
    if (stop_requested_) {
        outcome.stopped = true;
        return outcome;
    }
    if (driver_bound_) {
        outcome.driver_bound = driver_bound_;
        return outcome;
    }
    // Before the lock wait too: the kernel's removal of its adapter waits
    // for this program to let go of the node, however long the lock is held.
    if (adapter_gone()) {
        outcome.adapter_left = adapter_left_;
        return outcome;
    }
    switch (locking_ ? smbus_.wait(lock_wait_, [this] { return stop_requested_; }) : Lock_Wait::Taken) {
    case Lock_Wait::Timed_Out: outcome.lock_held = true; return outcome;
    case Lock_Wait::Abandoned: outcome.stopped = true; return outcome;
    // Without the lock another program may be driving the bus: every value
    // read would be suspect, so nothing is read.
    case Lock_Wait::Unavailable: outcome.lock_refused = smbus_.refusal(); return outcome;
    case Lock_Wait::Taken: break;
    }
    // Checked under the lock, right before the sequence: the driver's
    // cycles and ours must never meet on one host.
    look_for_driver(base);
    if (driver_bound_ || adapter_gone()) {
        smbus_.release();
        outcome.driver_bound = driver_bound_;
        outcome.adapter_left = adapter_left_;
        return outcome;
    }
    // With a lock trace, the sequence's first and last port access go into
    // it too, so that a test can see every access inside the lock.
    long long first_ns = 0, last_ns = 0;
    std::optional<Tracing_Backend> watcher;
    std::optional<Port_Backend_Scope> watching;
    if (smbus_.tracing() && Installed_Port_Backend()) {
        watcher.emplace(*Installed_Port_Backend(), [&](const Port_Access&) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            last_ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
            if (first_ns == 0) first_ns = last_ns;
        });
        watching.emplace(&*watcher);
    }
    // The bus layer keeps this runner's cycles in this runner's state.
    Smbus_State_Scope on_this_bus(bus_);
    SMBus_Begin_Sequence();
    const bool began = !stop_requested_;  // a stop may come during the lock wait
    in_sequence_ = true;
    if (began) sequence();
    in_sequence_ = false;
    if (stop_requested_) outcome.stopped = true;
    if (stop_requested_ && began) {
        // The sequence stopped at a cycle boundary; whatever bank it left
        // the chip in, other programs expect bank 0.
        restoring_ = true;
        SMBus_Stop_Sequence(false);
        Select_Bank(base, winbond::chip_address, 0);
        restoring_ = false;
    }
    watching.reset();
    // And again at its end, still under the lock: a driver that bound while
    // it ran may have driven the host beside it, so none of its bytes is a
    // reading.
    look_for_driver(base);
    if (driver_bound_) outcome.driver_bound = driver_bound_;
    // An adapter that went while the sequence ran answered it from a
    // controller being taken away: none of its bytes is a reading.
    if (adapter_gone()) outcome.adapter_left = adapter_left_;
    if (first_ns != 0) smbus_.trace_ports(first_ns, last_ns);
    smbus_.release();
    // The bus layer hands back what the sequence met; the next one asks the
    // kernel again which addresses its clients hold.
    const Sequence_End end = SMBus_End_Sequence();
    outcome.host_stuck = end.host_stuck;
    outcome.no_answer = end.no_answer;
    outcome.bus_fault = end.bus_fault;
    for (const std::uint8_t a : end.claimed) outcome.claimed.push_back(Claimed_By(claimed_sysfs_, adapter_number_, a));
    outcome.port_fault = Take_Port_Fault();
    return outcome;
}

void Sequence_Runner::look_for_driver(std::uint16_t base)
{
    if (watched_sysfs_.empty() || driver_bound_) return;
    if (const std::string driver = Bound_Driver(watched_sysfs_, controller_); !driver.empty()) {
        driver_bound_ = Driver_Taken{driver, Pci_Location_Name(controller_.Bus, controller_.Device, controller_.Func)};
        Give_Back_Ports(base, smbus::block_size);
    }
}

bool Sequence_Runner::adapter_gone()
{
    if (!adapter_left_ && bus_.adapter && !bus_.adapter->still_there()) adapter_left_ = bus_.adapter->node();
    return adapter_left_.has_value();
}

void Sequence_Runner::leave_ports_when_bound(std::string sysfs, const PCI_Info& controller)
{
    watched_sysfs_ = std::move(sysfs);
    controller_ = controller;
}

void Sequence_Runner::name_claimed_through(std::string sysfs, int adapter_number)
{
    claimed_sysfs_ = std::move(sysfs);
    adapter_number_ = adapter_number;
}

void Sequence_Runner::drive_through(Smbus_Adapter* adapter)
{
    bus_ = Smbus_State{};
    bus_.adapter = adapter;
}

void Sequence_Runner::request_stop()
{
    stop_requested_ = true;
    if (in_sequence_ && !restoring_) bus_.stopping = true;
}

void Sequence_Runner::close()
{
    smbus_.close();
    isabus_.close();
}
