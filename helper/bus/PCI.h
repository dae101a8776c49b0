#pragma once
// PCI configuration access (mechanism #1) and discovery of the south bridge's
// SMBus host controller.
#include <cstdint>
#include <string>

#include "common/Records.h"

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

std::uint32_t Read_PCI_Config(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg);
PCI_Info Check_PCI_Device(std::uint32_t identifier, std::uint8_t bus, std::uint8_t device, std::uint8_t function);
PCI_Info Scan_PCI();

// The configuration register that holds a known controller's SMBus base
// (0x20 or 0x90); 0 for any other identifier.
std::uint8_t SMBus_Base_Register(std::uint32_t identifier);

// The current-device record lives for the program; tests that walk several
// machines in one process start each from the all-zero record.
void Reset_PCI_State();
