#pragma once
// Simulated hardware-monitor devices, from the chips' documented register
// behaviour: a Winbond-family banked monitor chip and an LM75 sensor.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "sim/Sim_PC.h"

namespace sim {

// A W83781D-style monitor: registers below 0x50 and above 0x5F are the same
// in every bank; 0x50..0x5F are banked by register 0x4E. It also answers as
// two LM75-compatible sensors at the addresses register 0x4A names,
// reporting the temperatures of banks 1 and 2.
struct Winbond_Chip final : Smbus_Device {
    std::string model;  // "W83782D", ... for messages
    std::uint8_t address = 0x2D;
    std::uint16_t vendor_id = 0x5CA3;
    std::uint8_t chip_id = 0x30;
    bool temp_outputs = true;  // answer as the two LM75s

    // Power-on contents: the common registers, and the banked ones per bank.
    std::array<std::uint8_t, 256> common_power_on{};
    std::array<std::array<std::uint8_t, 16>, 8> banked_power_on{};

    // Slow, bounded wander of the readings, from a seed (none: they hold still).
    std::optional<std::uint32_t> drift_seed;

    std::array<std::uint8_t, 256> common{};
    std::array<std::array<std::uint8_t, 16>, 8> banked{};

    bool answers(std::uint8_t a) const override;
    std::uint8_t read_byte(std::uint8_t address7, std::uint8_t command) override;
    void write_byte(std::uint8_t address7, std::uint8_t command, std::uint8_t value) override;
    void reset() override;

    std::uint8_t bank() const;
    std::optional<std::uint8_t> temp2_address() const;
    std::optional<std::uint8_t> temp3_address() const;

    // A chip as it leaves the factory: identifiers, 0x4E = 0x80, 0x48 = its
    // address, 0x4A = 0x01, 0x47 with divisors of 2.
    static Winbond_Chip Make(std::string model, std::uint16_t vendor, std::uint8_t id);

    // The status bits the chip sets from its readings and limits, in the
    // order of bank 4's 0x59..0x5B (the W83781D's 0x41 and 0x42 hold the
    // low 16, its second and third sensors sharing bit 5).
    std::uint32_t status_bits() const;

private:
    std::uint8_t sensor_value(std::uint8_t& reg, std::uint8_t centre, std::size_t slot);
    std::mt19937 rng_;
    std::array<int, 32> wander_{};
};

// An LM75: register 0 is the temperature, 9-bit two's complement in the top
// of a 16-bit register; a byte read returns its first byte, whole degrees.
struct Lm75 final : Smbus_Device {
    std::uint8_t address = 0x48;
    std::int16_t temperature = 0;  // register 0, as the chip holds it

    static std::int16_t Register_From_Celsius(double celsius);  // halves kept

    bool answers(std::uint8_t a) const override { return a == address; }
    std::uint8_t read_byte(std::uint8_t, std::uint8_t command) override;
    void write_byte(std::uint8_t, std::uint8_t, std::uint8_t) override {}
};

}  // namespace sim
