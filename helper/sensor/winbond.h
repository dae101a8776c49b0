#pragma once
// The Winbond-family hardware-monitor chip at SMBus address 0x2D (and the
// Asus AS99127F, which copies its register map): identification, bank
// selection and the sensor readout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Conversions.h"
#include "common/Records.h"
#include "ports/Winbond_Registers.h"


bool Select_Bank(std::uint16_t base, std::uint8_t slave, std::uint8_t bank);

// The names and flags a vendor and chip identifier stand for (names empty
// when the pair is none Korvex knows); the chip's stepping bit is cleared.
struct Chip_Identity {
    Chip_Info chip;
    Chip_Flags flags;
};
Chip_Identity Identify_Chip(std::uint16_t vendor_id, std::uint8_t chip_id);
Chip_Info Get_Chip_Info(std::uint16_t base, std::uint8_t slave);
// The same, and the chip identifier register as read (ChipID has its bit 0
// cleared), for the line that names an unknown chip by its bytes.
Chip_Info Get_Chip_Info(std::uint16_t base, std::uint8_t slave, std::uint8_t& chip_register);
// One readout: its readings, each fan's divisor, and, on a chip of the five,
// its limits and alarm bits (about twice the cycles of the readings alone):
// the registers as read, each reading marked when a cycle the busy bound ended came before it.
Sensor_Readout Read_Sensors(std::uint16_t base, std::uint8_t slave);
// The same, and its seventeen texts with `separator` (Packet_Texts).
Packet_Data Get_Packet_Data(std::uint16_t base, std::uint8_t slave, std::string_view separator);

// What the identifications so far have marked. Set only by Get_Chip_Info,
// never cleared: a second identification of another chip keeps them.
bool Is_AS99127F();
std::uint16_t Winbond_Kind();
Chip_Flags Current_Chip_Flags();
void Reset_Chip_Flags();  // for tests that identify several machines in one process
