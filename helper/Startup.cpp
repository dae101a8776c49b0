#include "helper/Startup.h"

#include <sys/prctl.h>
#include <time.h>

#include <optional>

#include <filesystem>

#include "common/MyUtils.h"
#include "common/Readout.h"
#include "helper/bus/Hardware_Ports.h"
#include "helper/bus/Port_IO.h"
#include "helper/bus/Privileges.h"
#include "helper/bus/SMB.h"

PCI_Info Run_PCI_Stage(const Log_Line& log, const std::string& base_refused, std::string* why_not_used)
{
    log(startup::log_scan_pci);
    PCI_Info found = Scan_PCI();
    std::string why;
    if (found.SMBusAddress != 0 && !base_refused.empty()) why = base_refused;
    else if (found.SMBusAddress != 0 && found.SMBusAddress < smbus::lowest_base)
        why = "The SMBus base 0x" + Hex_Str(found.SMBusAddress, 4) + " of the " + found.DeviceName +
              " lies among the PC's legacy devices (below 0x0100): the controller is not used";
    if (!why.empty()) {
        log(why);
        found.SMBusAddress = 0;
    }
    if (why_not_used) *why_not_used = why;
    if (found.SMBusAddress != 0) {
        log(startup::log_scan_pci_ended);
    } else {
        log(startup::log_pci_not_found);
        log(startup::log_stop_program);
    }
    return found;
}

void Ask_For_Precise_Sleeps() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

std::string Keep_Only_Granted_Ports(const PCI_Info& found)
{
    std::string problem;
    if (found.SMBusAddress != 0 && !Reserve_Ports(found.SMBusAddress, smbus::block_size))
        if (const auto refused = Take_Port_Fault()) problem = Port_Refused_Line(*refused);
    // The walk is over: nothing reads configuration space again, and a port
    // left granted would outlive the capability.
    Give_Back_Ports(pci::config_address_port, 8);
    const std::string dropped = Drop_All_Capabilities();
    if (!dropped.empty()) problem += (problem.empty() ? "" : "; ") + dropped;
    return problem;
}

namespace {

// The ports path on Linux: configuration space from the kernel's copy, the
// SMBus host block alone on real ports. Nothing reaches 0xCF8-0xCFF.
class Host_Ports_Beside_Kernel final : public Port_Backend {
public:
    Host_Ports_Beside_Kernel(const std::string& sysfs, std::unique_ptr<Port_Backend> host)
        : config_(sysfs), host_(std::move(host))
    {
    }
    std::uint8_t in8(std::uint16_t port) override { return is_config(port) ? config_.in8(port) : host_->in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) override
    {
        if (is_config(port)) config_.out8(port, value);
        else host_->out8(port, value);
    }
    void out16(std::uint16_t port, std::uint16_t value) override
    {
        if (is_config(port)) config_.out16(port, value);
        else host_->out16(port, value);
    }
    std::uint32_t in32(std::uint16_t port) override { return is_config(port) ? config_.in32(port) : host_->in32(port); }
    void out32(std::uint16_t port, std::uint32_t value) override
    {
        if (is_config(port)) config_.out32(port, value);
        else host_->out32(port, value);
    }
    bool reserve(std::uint16_t first, unsigned count) override { return host_->reserve(first, count); }
    void give_back(std::uint16_t first, unsigned count) override { host_->give_back(first, count); }
    std::optional<Port_Refused> take_fault() override { return host_->take_fault(); }

private:
    static bool is_config(std::uint16_t port) { return port >= pci::config_address_port && port < pci::config_address_port + 8; }
    Sysfs_Config_Backend config_;
    std::unique_ptr<Port_Backend> host_;
};

// The module an admin unloads for a PCI driver's name.
std::string module_of(const std::string& driver)
{
    if (driver == "piix4_smbus") return "i2c-piix4";
    if (driver == "i801_smbus") return "i2c-i801";
    return driver;
}

}  // namespace

Bus_Choice Choose_Bus(Bus_Mode mode, const std::string& sysfs, const std::string& program, const std::string& hwmon_dir)
{
    Bus_Choice choice;
    // Where the controller is and who owns it, from the kernel's view: no port touched.
    PCI_Info found;
    bool sees_devices = false;
    std::string hidden_base;
    {
        Sysfs_Config_Backend view(sysfs);
        sees_devices = view.sees_devices();
        Port_Backend_Scope scope(&view);
        Reset_PCI_State();
        found = Scan_PCI();
        Reset_PCI_State();
        hidden_base = view.hidden_base();
    }
    const bool known = !found.DeviceName.empty();
    // No host to drive: the walk runs over the kernel's view alone, with no
    // port and no capability, and ends in its lines.
    auto view_alone = [&] {
        Drop_All_Capabilities();
        choice.backend = std::make_unique<Sysfs_Config_Backend>(sysfs);
    };
    if (!sees_devices) {
        // Configuration space is the kernel's to read: without its list
        // there is nothing to walk, and never the ports beside it.
        view_alone();
        choice.note = "the kernel lists no PCI devices in " + sysfs + "/bus/pci/devices (is sysfs mounted?), so no "
                      "SMBus controller can be found; --simulate shows the program on a simulated PC";
        return choice;
    }
    if (!known) {
        // Nothing to drive, in any mode: the not-found lines.
        view_alone();
        choice.note = "this machine has none of the four SMBus controllers Korvex knows (Intel PIIX4, ICH, ICH0, "
                      "ICH2), so Korvex cannot read its sensors; --simulate shows the program on a simulated PC";
        return choice;
    }
    const std::string driver = known ? Bound_Driver(sysfs, found) : std::string{};
    const std::string where = Pci_Location_Name(found.Bus, found.Device, found.Func);
    // A kernel hwmon driver that holds the chip switches its banks between
    // our cycles: where one does, the chip is read through it or not at all.
    std::optional<Hwmon_Device> held;
    if (!hwmon_dir.empty()) {
        held = Hwmon_Device_At(hwmon_dir);
        if (!held) {
            choice.error = hwmon_dir + " is no device of the kernel's driver w83781d or w83627hf (no `name`, or no such "
                           "driver bound to it)";
            return choice;
        }
    } else {
        held = Find_Isa_Hwmon_Chip(sysfs);
        if (!held && !driver.empty()) held = Find_I2c_Hwmon_Chip(sysfs, Find_Adapter(sysfs, found).number);
    }
    if (held && (mode == Bus_Mode::Auto || mode == Bus_Mode::Hwmon)) {
        view_alone();
        choice.note = Hwmon_Source_Line(*held);
        choice.hwmon = held;
        return choice;
    }
    if (mode == Bus_Mode::Hwmon) {
        choice.error = "no kernel hwmon driver holds the monitor chip (w83781d on the SMBus at 0x2D, or w83627hf): "
                       "load it with sudo modprobe w83781d (sensors-detect finds which), or use --bus=auto";
        return choice;
    }
    if (held && held->driver == hwmon::isa_driver) {
        choice.error = "the kernel's driver " + held->driver + " holds the monitor chip through its ISA ports: the SMBus "
                       "would switch its banks behind the driver's back. Use --bus=auto or --bus=hwmon to read it through "
                       "the driver";
        return choice;
    }
    if (mode == Bus_Mode::Ports || (mode == Bus_Mode::Auto && driver.empty())) {
        if (!driver.empty()) {
            choice.error = "the kernel driver " + driver + " owns the SMBus controller at " + where +
                           ": --bus=ports would drive it behind the driver's back. Use --bus=auto, or unload the driver first: "
                           "sudo modprobe -r " + module_of(driver) + " (or: echo " + where + " | sudo tee /sys/bus/pci/drivers/" +
                           driver + "/unbind)";
            return choice;
        }
        if (found.SMBusAddress == 0 && !hidden_base.empty()) {
            choice.error = "the kernel shows the PIIX4's SMBus base (register 0x90 of " + hidden_base +
                           ") only to root or a program given CAP_SYS_ADMIN, and no driver names it: run as root, grant the "
                           "capabilities once with: setcap cap_sys_rawio,cap_sys_admin+ep " + program +
                           ", or let the kernel drive the controller: sudo modprobe i2c-piix4 i2c-dev";
            return choice;
        }
        // A base of 0, among the legacy devices, or in another device's
        // range: the stage says why, and no port is asked for.
        if (found.SMBusAddress >= smbus::lowest_base) choice.base_refused = Base_Conflict(sysfs, found, smbus::block_size);
        if (found.SMBusAddress < smbus::lowest_base || !choice.base_refused.empty()) {
            view_alone();
            return choice;
        }
        auto opened = Open_Hardware_Ports(program, found.SMBusAddress);
        if (!opened.backend) {
            choice.error = opened.error;
            return choice;
        }
        choice.backend = std::make_unique<Host_Ports_Beside_Kernel>(sysfs, std::move(opened.backend));
        return choice;
    }
    if (driver.empty()) {
        choice.error = known ? "no kernel driver owns the SMBus controller at " + where +
                                   ": load it (sudo modprobe i2c-piix4, or i2c-i801 on an ICH), or use --bus=ports"
                             : "the kernel shows no known SMBus controller (PIIX4, ICH, ICH0, ICH2) in " + sysfs +
                                   "/bus/pci/devices; use --bus=ports";
        return choice;
    }
    const Kernel_Adapter adapter = Find_Adapter(sysfs, found);
    if (adapter.number < 0) {
        choice.error = "the kernel driver " + driver + " owns the SMBus controller at " + where +
                       " but shows no i2c adapter for it; reload it: sudo modprobe -r " + module_of(driver) + " && sudo modprobe " +
                       module_of(driver);
        return choice;
    }
    if (const std::string problem = Dev_I2c_Problem(adapter.number); !problem.empty()) {
        choice.error = "the kernel driver " + driver + " owns the SMBus controller, and " + problem;
        return choice;
    }
    // The device node is opened now, while a set-group-id i2c still holds,
    // and kept; then no capability and no group is kept: it needs neither.
    choice.adapter = Open_Dev_I2c(adapter.number);
    Drop_All_Capabilities();
    choice.backend = std::make_unique<Sysfs_Config_Backend>(sysfs);
    choice.adapter_number = adapter.number;
    return choice;
}

proto::Bus_Outcome Run_Readout(Bus_Session& session, std::uint16_t base, Sensor_Readout& readout)
{
    const proto::Bus_Outcome outcome = session.run(base, [&] { readout = Read_Sensors(base, winbond::chip_address); });
    Mark_Outcome(readout, outcome);
    return outcome;
}

void Mark_Outcome(Sensor_Readout& readout, const proto::Bus_Outcome& outcome)
{
    std::vector<std::uint8_t> silent = outcome.no_answer;
    silent.insert(silent.end(), outcome.bus_fault.begin(), outcome.bus_fault.end());
    Mark_Devices(readout, silent, outcome.claimed);
}

std::string Claimed_Line(const std::string& sysfs, int adapter_number, std::uint8_t address)
{
    const std::string lower_device = Lower_Hex(std::to_string(adapter_number) + "-00" + Hex_Str(address, 2));
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(sysfs + "/bus/i2c/devices/" + lower_device + "/driver", ec);
    const std::string driver = ec ? std::string("a kernel driver") : "the kernel driver " + link.filename().string();
    const std::string name = ec ? std::string("DRIVER") : link.filename().string();
    return driver + " drives the device at 0x" + Hex_Str(address, 2) + " on i2c-" + std::to_string(adapter_number) +
           ", so Korvex leaves it alone: `sensors` shows its readings. To read it with Korvex instead: echo " + lower_device +
           " | sudo tee /sys/bus/i2c/drivers/" + name + "/unbind";
}

Bus_Session::Bus_Session(std::string_view lock_dir, std::chrono::milliseconds lock_wait, const std::string& lock_trace)
    : lock_wait_(lock_wait), locking_(!lock_dir.empty())
{
    if (!locking_) return;
    isabus_ = Named_Lock(named_lock::isabus_name, lock_dir);
    smbus_ = Named_Lock(named_lock::smbus_name, lock_dir);
    smbus_.trace_to(lock_trace);
}

std::vector<std::string> Bus_Session::lock_errors() const
{
    // Where the SMBus lock fails too, its own line says it at the first sequence.
    if (!locking_ || isabus_.is_open() || !smbus_.is_open()) return {};
    return {isabus_.error()};
}

proto::Bus_Outcome Bus_Session::run(std::uint16_t base, const std::function<void()>& sequence)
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
    switch (locking_ ? smbus_.wait(lock_wait_, [this] { return stop_requested_; }) : Lock_Wait::Taken) {
    case Lock_Wait::Timed_Out: outcome.lock_held = true; return outcome;
    case Lock_Wait::Abandoned: outcome.stopped = true; return outcome;
    // Without the lock another program may be driving the bus: every value
    // read would be suspect, so nothing is read.
    case Lock_Wait::Unavailable: outcome.lock_refused = smbus_.error(); return outcome;
    case Lock_Wait::Taken: break;
    }
    if (!watched_sysfs_.empty()) {
        // Checked under the lock, right before the sequence: the driver's
        // cycles and ours must never meet on one host.
        if (const std::string driver = Bound_Driver(watched_sysfs_, controller_); !driver.empty()) {
            driver_bound_ = Driver_Taken{driver, Pci_Location_Name(controller_.Bus, controller_.Device, controller_.Func)};
            Give_Back_Ports(base, smbus::block_size);
        }
    }
    if (driver_bound_) {
        smbus_.release();
        outcome.driver_bound = driver_bound_;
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
    const std::uint64_t timeouts = SMBus_Timeouts();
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
    if (first_ns != 0) smbus_.trace_ports(first_ns, last_ns);
    smbus_.release();
    outcome.host_stuck = SMBus_Timeouts() != timeouts;
    outcome.no_answer = SMBus_No_Answer();
    outcome.bus_fault = SMBus_Bus_Faults();
    outcome.claimed = SMBus_Claimed();
    SMBus_End_Sequence();  // the next sequence asks the kernel again which addresses its clients hold
    outcome.port_fault = Take_Port_Fault();
    return outcome;
}

void Bus_Session::leave_ports_when_bound(std::string sysfs, const PCI_Info& controller)
{
    watched_sysfs_ = std::move(sysfs);
    controller_ = controller;
}

void Bus_Session::request_stop()
{
    stop_requested_ = true;
    if (in_sequence_ && !restoring_) SMBus_Stop_Sequence(true);
}

void Bus_Session::close()
{
    smbus_.close();
    isabus_.close();
}
