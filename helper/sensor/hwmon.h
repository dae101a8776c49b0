#pragma once
// The monitor chip read through the kernel's own hwmon driver, where one
// holds it: lm-sensors' w83781d on the SMBus (with the chip's two
// temperature outputs as its subclients), or w83627hf through a W83627HF's
// ISA ports. Nothing here touches the bus: the driver's attributes in sysfs
// are read, and the registers a readout would have read are recovered from
// them, so that the texts are the ones the register readout gives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Faults.h"
#include "common/Records.h"
#include "helper/sensor/winbond.h"

namespace hwmon {
inline constexpr std::string_view i2c_driver = "w83781d";
inline constexpr std::string_view isa_driver = "w83627hf";
// What the drivers' fan attributes count against: 1350000 / (count * divisor).
inline constexpr long fan_clock = 1350000;
}  // namespace hwmon

struct Hwmon_Device {
    std::string dir;     // the device's directory, its attributes in it
    std::string driver;  // the driver bound to it: "w83781d" or "w83627hf"
    std::string name;    // its `name` attribute: "w83782d", "as99127f", ...
};

// The device the w83781d driver holds at 0x2D on i2c adapter `adapter_number`.
std::optional<Hwmon_Device> Find_I2c_Hwmon_Chip(const std::string& sysfs, int adapter_number);
// The W83627HF the w83627hf driver holds through its ISA ports.
std::optional<Hwmon_Device> Find_Isa_Hwmon_Chip(const std::string& sysfs);
// The device at `dir`, named by a test: its `name` and its driver link.
std::optional<Hwmon_Device> Hwmon_Device_At(const std::string& dir);

// That the readings come through the driver: said once at the start.
Source_Note Hwmon_Source_Note(const Hwmon_Device& device);

// The chip's identity and flags from the driver's name for it, as Korvex's
// own identification names them (no names for a name none of its chips
// has). `note`, when given, gets what to say where the name stands for
// more than one of them.
Chip_Identity Hwmon_Identify(const Hwmon_Device& device, std::optional<Source_Note>* note = nullptr);

// Whether the driver still holds the device: its `name` as it was, and its
// `driver` link to the same driver (a device made through new_device stays
// in sysfs when its driver is unbound or its module removed).
bool Hwmon_Holds(const Hwmon_Device& device);

// One readout from the attributes: the registers that give them back, with
// `flags` from the identification. An input the driver has no attribute
// for is absent ("n.p."). `notes` gets what to say once: a fan count that
// more than one count fits, a divisor not 0x47's, a device the driver no
// longer holds.
Sensor_Readout Hwmon_Read(const Hwmon_Device& device, const Chip_Flags& flags, std::vector<Source_Note>* notes = nullptr);
