#include "sim/Sensor_Chips.h"

#include <algorithm>
#include <cmath>

#include "ports/Winbond_Registers.h"

namespace sim {
namespace w = winbond;

namespace {
constexpr std::uint8_t lm75_config = 0x01;
constexpr std::uint8_t lm75_hysteresis = 0x02;  // 75 degrees at power-on
constexpr std::uint8_t lm75_overtemp = 0x03;    // 80 degrees at power-on
constexpr std::uint8_t temp2_disable = 0x08;    // bit 3 of 0x4A
constexpr std::uint8_t temp3_disable = 0x80;    // bit 7 of 0x4A

bool is_reading(std::uint8_t reg) { return reg >= w::reg_vcore_a && reg <= w::reg_fan3; }

bool outside(std::uint8_t value, std::uint8_t a, std::uint8_t b)
{
    return value < std::min(a, b) || value > std::max(a, b);
}
}  // namespace

Winbond_Chip Winbond_Chip::Make(std::string model, std::uint16_t vendor, std::uint8_t id)
{
    Winbond_Chip chip;
    chip.model = std::move(model);
    chip.vendor_id = vendor;
    chip.chip_id = id;
    chip.common_power_on[w::reg_bank_select] = w::vendor_high_byte;
    chip.common_power_on[w::reg_serial_address] = chip.address;
    chip.common_power_on[w::reg_temp_addresses] = 0x01;
    chip.common_power_on[w::reg_fan_divisor] = 0x50;
    // Fan 3 divided by 2 (bits 6..7 = 01), the other bits as the W83782D's
    // datasheet gives them; bank 0's 0x5D holds no third divisor bit (0).
    chip.common_power_on[w::reg_pin_control] = 0x44;
    return chip;
}

std::uint32_t Winbond_Chip::status_bits() const
{
    std::uint32_t bits = 0;
    auto set = [&](unsigned bit, bool on) { bits |= on ? 1u << bit : 0u; };
    constexpr unsigned voltage_bits[] = {0, 1, 2, 3, 8, 9, 10};
    for (std::size_t n = 0; n < 7; ++n)
        set(voltage_bits[n], outside(common[w::reg_vcore_a + n], common[w::reg_in_max + 2 * n], common[w::reg_in_min + 2 * n]));
    // A fan slower than its limit counts higher; one that stands still reads 255.
    constexpr unsigned fan_bits[] = {6, 7, 11};
    for (std::size_t n = 0; n < 3; ++n) {
        const std::uint8_t limit = common[w::reg_fan1_min + n];
        set(fan_bits[n], limit != 0 && common[w::reg_fan1 + n] > limit);
    }
    // Over-temperature as a comparator: set at or above the limit.
    auto over = [](std::uint8_t t, std::uint8_t limit) { return static_cast<std::int8_t>(t) >= static_cast<std::int8_t>(limit); };
    set(4, over(common[w::reg_temp1], common[w::reg_temp1_over]));
    auto at = [&](std::size_t bank, std::uint8_t reg) { return banked[bank][reg - w::banked_first]; };
    const bool temp2 = over(at(w::bank_temp2, w::reg_temp_degrees), at(w::bank_temp2, w::reg_temp_over));
    const bool temp3 = over(at(w::bank_temp3, w::reg_temp_degrees), at(w::bank_temp3, w::reg_temp_over));
    if (model == "W83781D") {
        set(5, temp2 || temp3);
    } else {
        set(5, temp2);
        set(13, temp3);
    }
    set(16, outside(at(w::bank_standby, w::reg_5vsb), at(w::bank_standby, w::reg_5vsb_max), at(w::bank_standby, w::reg_5vsb_min)));
    set(17, outside(at(w::bank_standby, w::reg_vbat), at(w::bank_standby, w::reg_vbat_max), at(w::bank_standby, w::reg_vbat_min)));
    return bits;
}

std::uint8_t Winbond_Chip::bank() const { return common[w::reg_bank_select] & w::bank_mask; }

std::optional<std::uint8_t> Winbond_Chip::temp2_address() const
{
    const std::uint8_t r = common[w::reg_temp_addresses];
    if (!temp_outputs || (r & temp2_disable)) return std::nullopt;
    return static_cast<std::uint8_t>(0x48 + (r & 0x07));
}

std::optional<std::uint8_t> Winbond_Chip::temp3_address() const
{
    const std::uint8_t r = common[w::reg_temp_addresses];
    if (!temp_outputs || (r & temp3_disable)) return std::nullopt;
    return static_cast<std::uint8_t>(0x48 + ((r >> 4) & 0x07));
}

bool Winbond_Chip::answers(std::uint8_t a) const
{
    return a == common[w::reg_serial_address] || a == temp2_address() || a == temp3_address();
}

void Winbond_Chip::reset()
{
    common = common_power_on;
    banked = banked_power_on;
    common[w::reg_serial_address] = address;
    wander_.fill(0);
    if (drift_seed) rng_.seed(*drift_seed);
}

// The chip samples its inputs all the time; with drift on, each read finds
// the reading a step away from where it was now and then, never far from
// where it started.
std::uint8_t Winbond_Chip::sensor_value(std::uint8_t& reg, std::uint8_t centre, std::size_t slot)
{
    if (!drift_seed) return reg;
    int& off = wander_[slot];
    const auto roll = rng_() % 16;
    if (roll == 0 && off < 2) ++off;
    else if (roll == 1 && off > -2) --off;
    const int v = centre + off;
    reg = static_cast<std::uint8_t>(v < 1 ? 1 : v > 254 ? 254 : v);
    return reg;
}

std::uint8_t Winbond_Chip::read_byte(std::uint8_t address7, std::uint8_t command)
{
    if (address7 != common[w::reg_serial_address]) {
        // One of the LM75 outputs: register 0 carries the bank 1 or 2 temperature.
        const std::size_t b = address7 == temp2_address() ? w::bank_temp2 : w::bank_temp3;
        switch (command & 0x03) {
        case 0: return banked[b][w::reg_temp_degrees - w::banked_first];
        case lm75_config: return 0x00;
        case lm75_hysteresis: return 75;
        case lm75_overtemp: return 80;
        }
    }
    if (command == w::reg_vendor_id)
        return static_cast<std::uint8_t>((common[w::reg_bank_select] & w::vendor_high_byte) ? vendor_id >> 8 : vendor_id & 0xFF);
    if (command >= w::banked_first && command <= w::banked_last) {
        const std::size_t b = bank();
        const auto i = static_cast<std::size_t>(command - w::banked_first);
        if (b == 0 && command == w::reg_chip_id) return chip_id;
        if (b == w::bank_status && command >= w::reg_realtime_status1 && command <= w::reg_realtime_status1 + 2)
            return static_cast<std::uint8_t>(status_bits() >> (8 * (command - w::reg_realtime_status1)));
        std::uint8_t& reg = banked[b][i];
        const bool sensor = (b == w::bank_temp2 || b == w::bank_temp3) ? command == w::reg_temp_degrees
                            : b == w::bank_standby                     ? (command == w::reg_5vsb || command == w::reg_vbat)
                                                                       : false;
        return sensor ? sensor_value(reg, banked_power_on[b][i], 16 + b * 2 + i) : reg;
    }
    if (is_reading(command))
        return sensor_value(common[command], common_power_on[command], command - w::reg_vcore_a);
    // The interrupt status: what is out of its limits as it is read (the
    // chip latches it and a read clears it; the simulation samples anew).
    if (command == w::reg_interrupt_status1 || command == w::reg_interrupt_status2)
        return static_cast<std::uint8_t>(status_bits() >> (command == w::reg_interrupt_status1 ? 0 : 8));
    return common[command];
}

void Winbond_Chip::write_byte(std::uint8_t address7, std::uint8_t command, std::uint8_t value)
{
    if (address7 != common[w::reg_serial_address]) return;  // the LM75 outputs ignore writes here
    if (command == w::reg_vendor_id || is_reading(command)) return;  // read-only
    if (command >= w::banked_first && command <= w::banked_last) {
        if (bank() == 0 && command == w::reg_chip_id) return;
        banked[bank()][command - w::banked_first] = value;
        return;
    }
    if (command == w::reg_bank_select) {
        // Bits 3..6 are reserved and read 0.
        common[command] = static_cast<std::uint8_t>(value & (w::vendor_high_byte | w::bank_mask));
        return;
    }
    common[command] = value;
}

std::int16_t Lm75::Register_From_Celsius(double celsius)
{
    const long halves = std::lround(celsius * 2);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(halves) << 7);
}

std::uint8_t Lm75::read_byte(std::uint8_t, std::uint8_t command)
{
    switch (command & 0x03) {
    case 0: return static_cast<std::uint8_t>(static_cast<std::uint16_t>(temperature) >> 8);
    case lm75_config: return 0x00;
    case lm75_hysteresis: return 75;
    default: return 80;
    }
}

}  // namespace sim
