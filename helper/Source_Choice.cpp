#include "helper/Source_Choice.h"

#include <linux/capability.h>

#include "common/MyUtils.h"
#include "helper/bus/Hardware_Ports.h"
#include "helper/bus/Privileges.h"
#include "helper/bus/SMB.h"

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
        hidden_base = view.hidden_base();
    }
    choice.walked = found;
    // The walk's one read that needs CAP_SYS_ADMIN is done: a PIIX4's base,
    // past the 64 bytes of configuration space the kernel shows everyone.
    Drop_Capability(CAP_SYS_ADMIN);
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
    // A driver owns the controller: no port of it is ours to ask for, and its
    // adapter's node needs the group alone.
    if (!driver.empty()) Drop_Capabilities_Keeping_Group();
    // The driver's adapter, looked up once for the hwmon drivers and the node.
    const Kernel_Adapter adapter = driver.empty() ? Kernel_Adapter{} : Find_Adapter(sysfs, found);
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
        if (!held && !driver.empty()) held = Find_I2c_Hwmon_Chip(sysfs, adapter.number);
    }
    if (held && (mode == Bus_Mode::Auto || mode == Bus_Mode::Hwmon)) {
        view_alone();
        choice.note = Note_Line(Hwmon_Source_Note(*held));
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

