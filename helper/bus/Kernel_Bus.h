#pragma once
// Sharing the SMBus with the Linux kernel: which driver owns the controller,
// the kernel's view of PCI configuration space (no port touched), and the
// kernel's SMBus adapter through /dev/i2c-N in place of the host's ports.
#include <cstdint>
#include <bitset>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "helper/bus/PCI.h"
#include "ports/Port_IO.h"

namespace kernel_bus {
inline constexpr std::string_view sysfs_root = "/sys";
}  // namespace kernel_bus

// /sys/bus/pci/devices/0000:bb:dd.f of a location, and its last part.
std::string Pci_Device_Dir(const std::string& sysfs, std::uint8_t bus, std::uint8_t device, std::uint8_t function);
std::string Pci_Location_Name(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

// The kernel driver bound to the controller ("i2c_piix4", "i801_smbus"), or "".
std::string Bound_Driver(const std::string& sysfs, const PCI_Info& found);

struct Kernel_Adapter {
    int number = -1;   // N of /dev/i2c-N; -1: none
    std::string name;  // "SMBus PIIX4 adapter at 0700"
};
// The i2c-N adapter the kernel made for the controller; of several (a PIIX4
// may have an auxiliary port), the lowest-numbered, which the driver makes first.
Kernel_Adapter Find_Adapter(const std::string& sysfs, const PCI_Info& found);

// Configuration mechanism #1 answered from /sys/bus/pci/devices/*/config:
// the walk runs unchanged and reaches no port, so it never races the
// kernel's own configuration cycles (which it serialises under a lock that
// user space cannot take). A location with no entry answers 0xFFFFFFFF. A
// register the file does not show this user (past the first 64 bytes
// without CAP_SYS_ADMIN) reads 0, but for the PIIX4's SMBus base at 0x90,
// which is taken from the name of the kernel's adapter where there is one.
class Sysfs_Config_Backend final : public Port_Backend {
public:
    explicit Sysfs_Config_Backend(std::string sysfs);
    // Whether the kernel's list of PCI devices could be read at all.
    bool sees_devices() const { return !dirs_.empty(); }
    // "0000:00:07.3" when the walk asked for the PIIX4's SMBus base and the
    // kernel showed it neither in the register nor in an adapter's name.
    const std::string& hidden_base() const { return hidden_base_; }
    std::uint8_t in8(std::uint16_t) override { return 0xFF; }
    void out8(std::uint16_t, std::uint8_t) override {}
    void out16(std::uint16_t, std::uint16_t) override {}
    std::uint32_t in32(std::uint16_t port) override;
    void out32(std::uint16_t port, std::uint32_t value) override;

private:
    [[gnu::noinline]] std::uint32_t read_config(std::uint32_t location, std::uint8_t reg);
    std::string sysfs_;
    std::map<std::uint32_t, std::string> dirs_;  // bus << 8 | device << 3 | function
    std::bitset<65536> present_;                  // the same locations, as bits
    std::uint32_t address_ = 0;
    std::string hidden_base_;
};

// Why the SMBus block at found.SMBusAddress must not be driven, from the
// kernel's record of I/O ranges (each device's `resource`): it lies in a
// range of another PCI device, or the controller's own base register range
// says another base. "" when the kernel shows nothing against it.
std::string Base_Conflict(const std::string& sysfs, const PCI_Info& found, unsigned block_size);

// A byte-data SMBus adapter; errors as negative errno values, -EBUSY only
// for an address a kernel client holds.
class Smbus_Adapter {
public:
    virtual ~Smbus_Adapter() = default;
    virtual int read_byte_data(std::uint8_t slave, std::uint8_t command) = 0;
    virtual int write_byte_data(std::uint8_t slave, std::uint8_t command, std::uint8_t value) = 0;
    // -EBUSY when a kernel client has claimed the address, 0 when it is free.
    virtual int claim(std::uint8_t slave) = 0;
    // Between sequences.
    virtual void close() {}
    // Whether the kernel still has the adapter: false for good once its
    // device node is gone or made anew (its driver unbound or unloaded).
    // The node is closed then, at once: the kernel's removal of the adapter
    // waits, unkillable, until every holder of the node has let it go.
    virtual bool still_there() { return true; }
    // The device node, for what is said of it.
    virtual std::string node() const { return {}; }
};

// /dev/i2c-N through libi2c, opened at once (while a set-group-id group
// still holds) and kept open; every transfer selects its address afresh.
// I2C_SLAVE only, never I2C_SLAVE_FORCE.
std::unique_ptr<Smbus_Adapter> Open_Dev_I2c(int number);
// The same on the device node at `path`.
std::unique_ptr<Smbus_Adapter> Open_I2c_Device(std::string path);

// The two calls an adapter makes on its open device node, one seam for
// tests: I2C_SLAVE, and a byte-data transfer (read: the byte comes back in
// *byte). Each returns < 0 with the kernel's errno on failure.
struct I2c_Device_Calls {
    int (*set_slave)(int fd, std::uint8_t slave);
    int (*transfer)(int fd, bool read, std::uint8_t command, std::uint8_t* byte);
};
// nullptr: the real calls.
void Install_I2c_Device_Calls(const I2c_Device_Calls* calls);

// Why /dev/i2c-N cannot be used, with the command that mends it; "" when it can.
std::string Dev_I2c_Problem(int number);
