#pragma once
// PCI configuration access (mechanism #1) and discovery of the south bridge's
// SMBus host controller.
#include <cstdint>
#include <string>

#include "common/Records.h"
#include "ports/Pci_Registers.h"


std::uint32_t Read_PCI_Config(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg);
PCI_Info Check_PCI_Device(std::uint32_t identifier, std::uint8_t bus, std::uint8_t device, std::uint8_t function);
PCI_Info Scan_PCI();

// The configuration register that holds a known controller's SMBus base
// (0x20 or 0x90); 0 for any other identifier.
std::uint8_t SMBus_Base_Register(std::uint32_t identifier);

// The current-device record lives for the program; tests that walk several
// machines in one process start each from the all-zero record.
void Reset_PCI_State();
