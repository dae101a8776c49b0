#pragma once
// PCI configuration space as the walk reads it: the mechanism #1 ports,
// the registers and the I/O BAR bits, for the bus side and the simulated PC.
#include <chrono>
#include <cstdint>

namespace pci {
inline constexpr std::uint16_t config_address_port = 0x0CF8;
inline constexpr std::uint16_t config_data_port = 0x0CFC;
inline constexpr std::uint32_t config_enable = 0x80000000u;  // bit 31 of the address
inline constexpr std::uint8_t reg_id = 0x00;         // device id << 16 | vendor id
inline constexpr std::uint8_t reg_class_rev = 0x08;  // revision in the low byte
inline constexpr std::uint8_t reg_ich_smbus_base = 0x20;    // ICH family SMBus BAR
inline constexpr std::uint8_t reg_piix4_smbus_base = 0x90;  // PIIX4 SMBBA
// I/O BARs: bit 0 is the I/O-space indicator and bits 3..1 are reserved.
inline constexpr std::uint32_t smbus_base_mask = 0xFFF0;
inline constexpr std::uint32_t no_function = 0xFFFFFFFFu;  // a read that nobody claims
}  // namespace pci
