// The host's own ports: where no kernel driver owns the controller (or
// --bus=ports asks for them), the SMBus block alone, and configuration space
// still from the kernel's copy.
#include "helper/bus/Hardware_Ports.h"
#include "helper/bus/SMB.h"
#include "helper/source/Machine_View.h"

namespace {

// Configuration space from the kernel's copy, the SMBus host block alone on
// real ports. Nothing reaches 0xCF8-0xCFF.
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

}  // namespace

std::optional<Bus_Choice> Ports_Detect(const Machine_View& v)
{
    if (!(v.mode == Bus_Mode::Ports || (v.mode == Bus_Mode::Auto && v.driver.empty()))) return std::nullopt;
    Bus_Choice choice;
    if (!v.driver.empty()) {
        choice.error = "the kernel driver " + v.driver + " owns the SMBus controller at " + v.where +
                       ": --bus=ports would drive it behind the driver's back. Use --bus=auto, or unload the driver first: "
                       "sudo modprobe -r " + Module_Of(v.driver) + " (or: echo " + v.where + " | sudo tee /sys/bus/pci/drivers/" +
                       v.driver + "/unbind)";
        return choice;
    }
    if (v.found.SMBusAddress == 0 && !v.hidden_base.empty()) {
        choice.error = "the kernel shows the PIIX4's SMBus base (register 0x90 of " + v.hidden_base +
                       ") only to root or a program given CAP_SYS_ADMIN, and no driver names it: run as root, grant the "
                       "capabilities once with: setcap cap_sys_rawio,cap_sys_admin+ep " + v.program +
                       ", or let the kernel drive the controller: sudo modprobe i2c-piix4 i2c-dev";
        return choice;
    }
    // A base of 0, among the legacy devices, or in another device's range:
    // the stage says why, and no port is asked for.
    if (v.found.SMBusAddress >= smbus::lowest_base) choice.base_refused = Base_Conflict(v.sysfs, v.found, smbus::block_size);
    if (v.found.SMBusAddress < smbus::lowest_base || !choice.base_refused.empty()) {
        Take_The_View_Alone(v, choice);
        return choice;
    }
    auto opened = Open_Hardware_Ports(v.program, v.found.SMBusAddress);
    if (!opened.backend) {
        choice.error = opened.error;
        return choice;
    }
    choice.backend = std::make_unique<Host_Ports_Beside_Kernel>(v.sysfs, std::move(opened.backend));
    return choice;
}
