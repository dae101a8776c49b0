#pragma once
// The Winbond-family monitor chip's register map (the AS99127F copies it),
// for the bus side and the simulated chips alike.
#include <chrono>
#include <cstdint>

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
// The limits the board's firmware set; Korvex reads them, never writes them.
inline constexpr std::uint8_t reg_in_max = 0x2B;      // 0x2B + 2n: input n's upper limit, n 0..6
inline constexpr std::uint8_t reg_in_min = 0x2C;      // 0x2C + 2n: its lower limit
inline constexpr std::uint8_t reg_temp1_over = 0x39;  // signed degrees
inline constexpr std::uint8_t reg_temp1_hyst = 0x3A;
inline constexpr std::uint8_t reg_fan1_min = 0x3B;    // 0x3B..0x3D: counts under each fan's own divisor
// The W83781D's and AS99127F's alarms: the interrupt status registers,
// which a read clears (they have no real-time status).
inline constexpr std::uint8_t reg_interrupt_status1 = 0x41;
inline constexpr std::uint8_t reg_interrupt_status2 = 0x42;
inline constexpr std::uint8_t reg_fan_divisor = 0x47;   // bits 4..5 fan 1, 6..7 fan 2: the divisors' low two bits
inline constexpr std::uint8_t reg_pin_control = 0x4B;   // bits 6..7: fan 3's divisor, its low two bits
inline constexpr std::uint8_t reg_serial_address = 0x48;  // the chip's own SMBus address
inline constexpr std::uint8_t reg_temp_addresses = 0x4A;  // where the LM75 outputs answer
inline constexpr std::uint8_t reg_bank_select = 0x4E;
inline constexpr std::uint8_t reg_vendor_id = 0x4F;     // the byte that bit 7 of 0x4E chooses
// Banked registers, 0x50..0x5F.
inline constexpr std::uint8_t reg_chip_id = 0x58;       // bank 0
// Bank 0: bits 5, 6, 7 are the third divisor bit of fans 1, 2, 3 on the
// W83782D, W83783S and W83627HF (the W83781D and AS99127F have none).
inline constexpr std::uint8_t reg_vbat_monitor = 0x5D;
inline constexpr std::uint8_t reg_temp_degrees = 0x50;  // banks 1 and 2
inline constexpr std::uint8_t reg_temp_half = 0x51;     // banks 1 and 2, bit 7
// Banks 1 and 2: the output's limits as LM75 words, degrees then bit 7 the half.
inline constexpr std::uint8_t reg_temp_hyst = 0x53;     // and its half in 0x54
inline constexpr std::uint8_t reg_temp_over = 0x55;     // and its half in 0x56
// Bank 4: the real-time status, one bit per reading out of its limits
// (0x59, 0x5A; 0x5B on the W83782D and W83627HF).
inline constexpr std::uint8_t reg_realtime_status1 = 0x59;
inline constexpr std::uint8_t reg_5vsb = 0x50;          // bank 5
inline constexpr std::uint8_t reg_vbat = 0x51;          // bank 5
inline constexpr std::uint8_t reg_5vsb_max = 0x54;      // bank 5, 0x54..0x57: +5VSB's and VBAT's
inline constexpr std::uint8_t reg_5vsb_min = 0x55;      // upper and lower limits (W83782D, W83627HF)
inline constexpr std::uint8_t reg_vbat_max = 0x56;
inline constexpr std::uint8_t reg_vbat_min = 0x57;
inline constexpr std::uint8_t banked_first = 0x50;
inline constexpr std::uint8_t banked_last = 0x5F;

inline constexpr std::uint8_t bank_mask = 0x07;
inline constexpr std::uint8_t vendor_high_byte = 0x80;  // bit 7 of 0x4E
inline constexpr std::uint8_t bank_temp2 = 1;
inline constexpr std::uint8_t bank_temp3 = 2;
inline constexpr std::uint8_t bank_status = 4;
inline constexpr std::uint8_t bank_standby = 5;

// The LM75 temperature register; a byte read gives its first byte, whole degrees.
inline constexpr std::uint8_t lm75_temperature = 0x00;
}  // namespace winbond
