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

namespace winbond {
// Its SMBus address and those of its two temperature outputs: in the records.

// Registers in every bank.
inline constexpr std::uint8_t reg_vcore_a = 0x20;  // 0x20..0x26: the seven voltage inputs
inline constexpr std::uint8_t reg_vin_r0 = 0x21;
inline constexpr std::uint8_t reg_plus_3v3 = 0x22;
inline constexpr std::uint8_t reg_plus_5v = 0x23;
inline constexpr std::uint8_t reg_plus_12v = 0x24;
inline constexpr std::uint8_t reg_minus_5v = 0x25;
inline constexpr std::uint8_t reg_minus_12v = 0x26;
inline constexpr std::uint8_t reg_temp1 = 0x27;
inline constexpr std::uint8_t reg_fan1 = 0x28;
inline constexpr std::uint8_t reg_fan2 = 0x29;
inline constexpr std::uint8_t reg_fan3 = 0x2A;
inline constexpr std::uint8_t reg_fan_divisor = 0x47;   // bits 4..5 fan 1, 6..7 fan 2
inline constexpr std::uint8_t reg_serial_address = 0x48;  // the chip's own SMBus address
inline constexpr std::uint8_t reg_temp_addresses = 0x4A;  // where the LM75 outputs answer
inline constexpr std::uint8_t reg_bank_select = 0x4E;
inline constexpr std::uint8_t reg_vendor_id = 0x4F;     // the byte that bit 7 of 0x4E chooses
// Banked registers, 0x50..0x5F.
inline constexpr std::uint8_t reg_chip_id = 0x58;       // bank 0
inline constexpr std::uint8_t reg_temp_degrees = 0x50;  // banks 1 and 2
inline constexpr std::uint8_t reg_temp_half = 0x51;     // banks 1 and 2, bit 7
inline constexpr std::uint8_t reg_5vsb = 0x50;          // bank 5
inline constexpr std::uint8_t reg_vbat = 0x51;          // bank 5
inline constexpr std::uint8_t banked_first = 0x50;
inline constexpr std::uint8_t banked_last = 0x5F;

inline constexpr std::uint8_t bank_mask = 0x07;
inline constexpr std::uint8_t vendor_high_byte = 0x80;  // bit 7 of 0x4E
inline constexpr std::uint8_t bank_temp2 = 1;
inline constexpr std::uint8_t bank_temp3 = 2;
inline constexpr std::uint8_t bank_standby = 5;

// The LM75 temperature register; a byte read gives its first byte, whole degrees.
inline constexpr std::uint8_t lm75_temperature = 0x00;
}  // namespace winbond

bool Select_Bank(std::uint16_t base, std::uint8_t slave, std::uint8_t bank);

// The names and flags a vendor and chip identifier stand for (names empty
// when the pair is none Korvex knows); the chip's stepping bit is cleared.
struct Chip_Identity {
    Chip_Info chip;
    Chip_Flags flags;
};
Chip_Identity Identify_Chip(std::uint16_t vendor_id, std::uint8_t chip_id);
Chip_Info Get_Chip_Info(std::uint16_t base, std::uint8_t slave);
// The readout's 38 cycles (37 on the AS99127F): the registers as read, each
// reading marked when a cycle the busy bound ended came before it.
Sensor_Readout Read_Sensors(std::uint16_t base, std::uint8_t slave);
// The same, and its seventeen texts with `separator` (Packet_Texts).
Packet_Data Get_Packet_Data(std::uint16_t base, std::uint8_t slave, std::string_view separator);

// What the identifications so far have marked. Set only by Get_Chip_Info,
// never cleared: a second identification of another chip keeps them.
bool Is_AS99127F();
std::uint16_t Winbond_Kind();
Chip_Flags Current_Chip_Flags();
void Reset_Chip_Flags();  // for tests that identify several machines in one process
