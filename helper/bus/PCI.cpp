/*
 * Finds the SMBus host controller by walking PCI configuration space through the address and data
 * ports. Scan_PCI reads the identifier at one location after another and passes those that answer
 * to Check_PCI_Device, which fills the shared record and, for a controller in the table, reads its
 * SMBus base. The walk ends at the first non-zero base. Neither the record nor the port pair is
 * locked here, so calls must not overlap.
 */
#include "helper/bus/PCI.h"

#include <array>

#include "ports/Port_IO.h"

namespace {

// Identifiers hold the device in the high half and the vendor in the low: 0x71138086 is device
// 0x7113 of vendor 0x8086.
struct Known_Controller {
    std::uint32_t identifier;
    const char* name;
    std::uint8_t base_register;
};

constexpr std::array<Known_Controller, 4> controllers{{
    {0x24138086u, "82801AA/ICH", pci::reg_ich_smbus_base},
    {0x24238086u, "82801AB/ICH0", pci::reg_ich_smbus_base},
    {0x24438086u, "82801BA/ICH2", pci::reg_ich_smbus_base},
    {0x71138086u, "82371AB/EB (PIIX4)", pci::reg_piix4_smbus_base},
}};

PCI_Info current;

}  // namespace

// A base left by an earlier walk would otherwise end the next one at the first unlisted device.
void Reset_PCI_State() { current = PCI_Info{}; }

std::uint8_t SMBus_Base_Register(std::uint32_t identifier)
{
    for (const auto& known : controllers)
        if (known.identifier == identifier) return known.base_register;
    return 0;
}

std::uint32_t Read_PCI_Config(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg)
{
    // Bus 0, device 7, function 3, register 0x90 gives 0x3B90 plus the enable bit. The low two
    // register bits are dropped, so callers get the whole aligned dword.
    const std::uint32_t address = pci::config_enable | (std::uint32_t{bus} << 16) |
                                  ((std::uint32_t{device} & 0x1Fu) << 11) |
                                  ((std::uint32_t{function} & 7u) << 8) | (std::uint32_t{reg} & 0xFCu);
    // The address latch is shared with whatever else uses mechanism #1 (firmware
    // in SMM, another monitor): put back what was there.
    const std::uint32_t kept = DlPortReadPortUlong(pci::config_address_port);
    DlPortWritePortUlong(pci::config_address_port, address);
    const std::uint32_t value = DlPortReadPortUlong(pci::config_data_port);
    DlPortWritePortUlong(pci::config_address_port, kept);
    return value;
}

PCI_Info Check_PCI_Device(std::uint32_t identifier, std::uint8_t bus, std::uint8_t device, std::uint8_t function)
{
    current.VendorID = static_cast<std::uint16_t>(identifier & 0xFFFFu);
    current.DeviceID = static_cast<std::uint16_t>(identifier >> 16);
    current.Bus = bus;
    current.Device = device;
    current.Func = function;
    for (const auto& known : controllers) {
        if (known.identifier != identifier) continue;
        // A base of 0 keeps Scan_PCI looking.
        current.SMBusAddress =
            static_cast<std::uint16_t>(Read_PCI_Config(bus, device, function, known.base_register) & pci::smbus_base_mask);
        current.Revision = static_cast<std::uint8_t>(Read_PCI_Config(bus, device, function, pci::reg_class_rev) & 0xFFu);
        current.VendorName = "Intel\u00AE";
        current.DeviceName = known.name;
        break;
    }
    return current;
}

PCI_Info Scan_PCI()
{
    PCI_Info last;
    // Every function of every device is probed, without consulting the
    // multi-function bit of the header type.
    for (unsigned bus = 0; bus < 256; ++bus) {
        for (unsigned device = 0; device < 32; ++device) {
            for (unsigned function = 0; function < 8; ++function) {
                const auto b = static_cast<std::uint8_t>(bus);
                const auto d = static_cast<std::uint8_t>(device);
                const auto f = static_cast<std::uint8_t>(function);
                const std::uint32_t id = Read_PCI_Config(b, d, f, pci::reg_id);
                if (id == pci::no_function || id == 0) continue;
                last = Check_PCI_Device(id, b, d, f);
                if (last.SMBusAddress != 0) return last;
            }
        }
    }
    // No base was found: this is the last function that answered, or an empty record if none did.
    return last;
}
