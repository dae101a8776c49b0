#pragma once
// The plain values in which the bus side and the window meet: what the PCI
// walk found, which chip answered, and one readout's texts and the readings
// behind them. The window links these and nothing of the bus.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winbond {
// The monitor chip's SMBus address, and those of its two LM75-compatible
// temperature outputs as the boards wire them.
inline constexpr std::uint8_t chip_address = 0x2D;
inline constexpr std::uint8_t temp4_address = 0x48;
inline constexpr std::uint8_t temp5_address = 0x49;
}  // namespace winbond

struct PCI_Info {
    std::uint16_t VendorID = 0;
    std::string VendorName;
    std::uint16_t DeviceID = 0;
    std::string DeviceName;
    std::uint8_t Revision = 0;
    std::uint8_t Bus = 0;
    std::uint8_t Device = 0;
    std::uint8_t Func = 0;
    std::uint16_t SMBusAddress = 0;  // 0: no controller
    bool operator==(const PCI_Info&) const = default;
};

// The Winbond kind the identification marks, by its number: 2 selects the
// W83782D's conversion of -12 V and -5 V; 1 marks the W83781D, no effect here.
enum class Winbond_Model : std::uint16_t { None = 0, W83781D = 1, W83782D = 2 };

// Which of the five chips' maps of limits and alarms the identification
// found: the chips differ in which inputs have limits and where the alarm
// bits stand.
enum class Chip_Map : std::uint8_t { Unknown = 0, W83781D, W83782D, W83783S, W83627HF, AS99127F };

// What the identification learned; it selects the conversion of some inputs.
struct Chip_Flags {
    bool is_as99127f = false;
    Winbond_Model winbond_kind = Winbond_Model::None;
    // The chip keeps a third bit of each fan's divisor in bank 0's 0x5D
    // (W83782D, W83783S, W83627HF; not the W83781D or the AS99127F).
    bool fan_divisor_bit2 = false;
    Chip_Map map = Chip_Map::Unknown;
    bool operator==(const Chip_Flags&) const = default;
};

struct Chip_Info {
    std::uint16_t VendorID = 0;
    std::string VendorName;
    std::uint8_t ChipID = 0;
    std::string ChipName;
    bool operator==(const Chip_Info&) const = default;
};

struct Packet_Data {
    std::string Volt1, Volt2, Volt3, Volt4, Volt5, Volt6, Volt7;
    std::string VBat, V5SB;
    std::string Temp1, Temp2, Temp3, Temp4, Temp5;
    std::string Fan1, Fan2, Fan3;
    std::string Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6, Reserved7, Reserved8, Reserved9;
    bool operator==(const Packet_Data&) const = default;
};

// The readings behind the texts: each converted by the formula of its text,
// before rounding; nothing where the text is "n.p." or an out-of-range
// temperature's.
struct Packet_Values {
    std::optional<double> Volt1, Volt2, Volt3, Volt4, Volt5, Volt6, Volt7;
    std::optional<double> VBat, V5SB;
    std::optional<double> Temp1, Temp2, Temp3, Temp4, Temp5;
    std::optional<double> Fan1, Fan2, Fan3;
    bool operator==(const Packet_Values&) const = default;
};

// How one of the seventeen readings of a readout was got.
enum class Reading : std::uint8_t {
    Read,    // its bytes are a reading
    Late,    // its cycle, or one before it, was ended by the busy bound: its bytes are 0
    Silent,  // its device did not acknowledge, or its cycles failed: its bytes are no reading
    Absent,  // never read: a kernel client holds its device, or the source has no such input ("n.p.")
};

// The chip's own limits and alarm bits, as the board's firmware set them and
// the chip's registers hold them (Korvex never writes them).
struct Limit_Registers {
    bool read = false;                        // all of them read in this readout, no cycle late
    std::array<std::uint8_t, 7> in_max{};     // bank 0, 0x2B + 2n
    std::array<std::uint8_t, 7> in_min{};     // bank 0, 0x2C + 2n
    std::uint8_t v5sb_max = 0, v5sb_min = 0;  // bank 5, 0x54 and 0x55
    std::uint8_t vbat_max = 0, vbat_min = 0;  // bank 5, 0x56 and 0x57
    std::array<std::uint8_t, 3> fan_min{};    // bank 0, 0x3B..0x3D
    std::uint8_t temp1_over = 0, temp1_hyst = 0;  // bank 0, 0x39 and 0x3A
    // Banks 1 and 2 (or the outputs' LM75 words): over 0x55/0x56, hysteresis
    // 0x53/0x54, each degrees and then the byte whose bit 7 is the half.
    std::array<std::uint8_t, 2> temp2_over{}, temp2_hyst{};
    std::array<std::uint8_t, 2> temp3_over{}, temp3_hyst{};
    // The status registers as read, the first in the low byte: bank 4's
    // 0x59..0x5B, or 0x41 and 0x42 on the W83781D and AS99127F.
    std::uint32_t alarms = 0;
    bool operator==(const Limit_Registers&) const = default;
};

// What one readout read, before any text is made: the registers, how each
// reading was got, and the identification's flags that choose conversions.
// The seventeen texts and the readings behind them are made from this alone,
// by every front end alike.
struct Sensor_Readout {
    Chip_Flags flags;
    std::array<std::uint8_t, 7> in{};    // bank 0, 0x20..0x26
    std::uint8_t temp1 = 0;              // bank 0, 0x27
    std::array<std::uint8_t, 3> fan{};   // bank 0, 0x28..0x2A
    std::uint8_t fan_divisors = 0;       // bank 0, 0x47: bits 4..5 fan 1's divisor, 6..7 fan 2's
    // Bank 0, 0x4B: bits 6..7 fan 3's divisor (01 at power-on: by 2); and
    // 0x5D: bits 5, 6, 7 the third divisor bit of fans 1, 2, 3, read only
    // where the flags say the chip has it (0 at power-on).
    std::uint8_t pin_control = 0x40;
    std::uint8_t vbat_monitor = 0;
    std::uint8_t temp2 = 0, temp2_low = 0;  // bank 1, 0x50 and 0x51
    std::uint8_t temp3 = 0, temp3_low = 0;  // bank 2, 0x50 and 0x51
    std::uint8_t temp4 = 0, temp5 = 0;      // register 0 of the devices at 0x48 and 0x49
    std::uint8_t v5sb = 0, vbat = 0;        // bank 5, 0x50 and 0x51
    std::array<Reading, 17> how{};       // in the order of the window's labels (packet_fields)
    Limit_Registers limits;
    bool operator==(const Sensor_Readout&) const = default;
};
