#pragma once
// The plain values in which the bus side and the window meet: what the PCI
// walk found, which chip answered, and one readout's texts and the readings
// behind them. The window links these and nothing of the bus.
#include <cstdint>
#include <optional>
#include <string>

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
