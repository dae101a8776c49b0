#include "helper/sensor/hwmon.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/Conversions.h"
#include "common/Readout.h"

namespace fs = std::filesystem;

namespace {

// The chips the drivers name, as Korvex's own identification would have read them.
struct Named_Chip {
    const char* name;
    std::uint16_t vendor_id;
    std::uint8_t chip_id;
};
constexpr Named_Chip named_chips[] = {
    {"w83781d", 0x5CA3, 0x10},
    {"w83782d", 0x5CA3, 0x30},
    {"w83783s", 0x5CA3, 0x40},
    // Asus's chip; the driver gives the same name to a second revision
    // that shows Winbond's identifier (0x5CA3, chip 0x31).
    {"as99127f", 0x12C3, 0x31},
    {"w83627hf", 0x5CA3, 0x20},
};

std::string first_line(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return line;
}

std::optional<long> number(const fs::path& file)
{
    const std::string text = first_line(file);
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string driver_of(const fs::path& dir)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(dir / "driver", ec);
    return ec ? std::string() : link.filename().string();
}

std::optional<Hwmon_Device> device_at(const fs::path& dir, std::string_view driver)
{
    Hwmon_Device d{dir.string(), driver_of(dir), first_line(dir / "name")};
    if (d.name.empty() || d.driver != driver) return std::nullopt;
    return d;
}

// The subclient the w83781d driver registered at `address` beside the chip:
// a "dummy" device on the same adapter.
bool subclient_at(const Hwmon_Device& chip, std::uint8_t address)
{
    const std::string leaf = fs::path(chip.dir).filename().string();  // "1-002d"
    const auto dash = leaf.find('-');
    if (chip.driver != hwmon::i2c_driver || dash == std::string::npos) return false;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", address);
    return first_line(fs::path(chip.dir).parent_path() / (leaf.substr(0, dash + 1) + hex) / "name") == "dummy";
}

// The count under `divisor` that gives `rpm`, as the drivers compute it:
// 0 (the driver's -1) for a count of 0, 0 RPM for 255. Several counts give
// one speed where the divisor is large: the one nearest to what the speed
// means is taken, and `ambiguous` says so.
std::optional<std::uint8_t> fan_count(long rpm, long divisor, bool& ambiguous)
{
    ambiguous = false;
    if (rpm == -1) return 0;
    if (rpm == 0) return 255;
    if (rpm < 0 || divisor <= 0) return std::nullopt;
    std::optional<std::uint8_t> best;
    int fits = 0;
    const double meant = static_cast<double>(hwmon::fan_clock) / (static_cast<double>(rpm) * static_cast<double>(divisor));
    for (long c = 1; c <= 254; ++c) {
        if (hwmon::fan_clock / (c * divisor) != rpm) continue;
        ++fits;
        if (!best || std::fabs(static_cast<double>(c) - meant) < std::fabs(*best - meant)) best = static_cast<std::uint8_t>(c);
    }
    ambiguous = fits > 1;
    return best;
}

unsigned log2_of(long divisor)
{
    unsigned n = 0;
    while (divisor > 1) divisor >>= 1, ++n;
    return n;
}

// The limits and alarm bits from the driver's attributes, back in the
// registers that give them: inN_min/inN_max in 16 mV steps, fanN_min under
// the fan's divisor, temp1_max/_max_hyst in whole degrees, temp2 and temp3
// in half degrees, and `alarms`, which holds the status registers as the
// driver read them. All of the chip's or none.
template <class Attribute>
void read_limits(const Attribute& attribute, Sensor_Readout& r)
{
    const Chip_Map map = r.flags.map;
    if (map == Chip_Map::Unknown) return;
    Limit_Registers l;
    bool whole = true;
    auto millivolts = [&](const std::string& name, std::uint8_t& byte) {
        const auto mv = attribute(name);
        if (!mv || *mv < 0 || *mv > 255 * 16 || *mv % 16 != 0) whole = false;
        else byte = static_cast<std::uint8_t>(*mv / 16);
    };
    for (int i = 0; i < 7; ++i) {
        if (i == 1 && map == Chip_Map::W83783S) continue;  // it has no in1
        const std::string n = "in" + std::to_string(i);
        millivolts(n + "_max", l.in_max[static_cast<std::size_t>(i)]);
        millivolts(n + "_min", l.in_min[static_cast<std::size_t>(i)]);
    }
    if (map == Chip_Map::W83782D || map == Chip_Map::W83627HF) {
        millivolts("in7_max", l.v5sb_max);
        millivolts("in7_min", l.v5sb_min);
        millivolts("in8_max", l.vbat_max);
        millivolts("in8_min", l.vbat_min);
    }
    const auto divisors = conv::Fan_Divisor(r.fan_divisors, r.pin_control, r.vbat_monitor, r.flags.fan_divisor_bit2);
    const unsigned fan_divisor[] = {divisors.fan1, divisors.fan2, divisors.fan3};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string n = "fan" + std::to_string(i + 1);
        const auto min = attribute(n + "_min");
        const auto divisor = attribute(n + "_div");
        bool ambiguous = false;
        const auto count = min && divisor ? fan_count(*min, *divisor, ambiguous) : std::nullopt;
        // A fan whose input is missing has its divisor from the attribute alone.
        if (!count || (r.how[field::Fan1 + i] == Reading::Read && static_cast<long>(fan_divisor[i]) != *divisor)) whole = false;
        else l.fan_min[i] = *count;
    }
    auto degrees = [&](const std::string& name, std::uint8_t& byte) {
        const auto t = attribute(name);
        if (!t || *t % 1000 != 0 || *t < -128000 || *t > 127000) whole = false;
        else byte = static_cast<std::uint8_t>((*t / 1000) & 0xFF);
    };
    degrees("temp1_max", l.temp1_over);
    degrees("temp1_max_hyst", l.temp1_hyst);
    auto halves = [&](const std::string& name, std::array<std::uint8_t, 2>& word) {
        const auto t = attribute(name);
        if (!t || *t % 500 != 0 || *t < -128000 || *t > 127500) {
            whole = false;
            return;
        }
        const long h = *t / 500;
        word = {static_cast<std::uint8_t>((h >> 1) & 0xFF), static_cast<std::uint8_t>((h & 1) != 0 ? 0x80 : 0x00)};
    };
    halves("temp2_max", l.temp2_over);
    halves("temp2_max_hyst", l.temp2_hyst);
    if (map != Chip_Map::W83783S) {
        halves("temp3_max", l.temp3_over);
        halves("temp3_max_hyst", l.temp3_hyst);
    }
    const auto alarms = attribute("alarms");
    if (!alarms || *alarms < 0 || *alarms > 0xFFFFFF) whole = false;
    else l.alarms = static_cast<std::uint32_t>(*alarms);
    if (!whole) return;
    l.read = true;
    r.limits = l;
}

}  // namespace

std::optional<Hwmon_Device> Find_I2c_Hwmon_Chip(const std::string& sysfs, int adapter_number)
{
    if (adapter_number < 0) return std::nullopt;
    return device_at(fs::path(sysfs) / "bus/i2c/devices" / (std::to_string(adapter_number) + "-002d"), hwmon::i2c_driver);
}

std::optional<Hwmon_Device> Find_Isa_Hwmon_Chip(const std::string& sysfs)
{
    std::error_code ec;
    const fs::path drivers = fs::path(sysfs) / "bus/platform/drivers" / std::string(hwmon::isa_driver);
    for (const auto& entry : fs::directory_iterator(drivers, ec)) {
        if (!entry.is_symlink() || !entry.path().filename().string().starts_with(std::string(hwmon::isa_driver) + ".")) continue;
        auto d = device_at(entry.path(), hwmon::isa_driver);
        if (d && d->name == hwmon::isa_driver) return d;  // not the THF, 637HF or 697HF it also drives
    }
    return std::nullopt;
}

std::optional<Hwmon_Device> Hwmon_Device_At(const std::string& dir)
{
    const std::string driver = driver_of(dir);
    if (driver != hwmon::i2c_driver && driver != hwmon::isa_driver) return std::nullopt;
    return device_at(dir, driver);
}

Source_Note Hwmon_Source_Note(const Hwmon_Device& d)
{
    Source_Note n;
    n.kind = Source_Note::Kind::Through_Hwmon;
    n.driver = d.driver;
    n.name = d.name;
    n.dir = d.dir;
    return n;
}

Chip_Identity Hwmon_Identify(const Hwmon_Device& d, std::optional<Source_Note>* note)
{
    for (const auto& c : named_chips) {
        if (d.name != c.name) continue;
        if (note && d.name == "as99127f") *note = Source_Note::Of(Source_Note::Kind::As99127f_Name);
        return Identify_Chip(c.vendor_id, c.chip_id);
    }
    return {};
}

bool Hwmon_Holds(const Hwmon_Device& d)
{
    std::error_code ec;
    const auto link = fs::read_symlink(fs::path(d.dir) / "driver", ec);
    return !ec && link.filename() == d.driver && first_line(fs::path(d.dir) / "name") == d.name;
}

Sensor_Readout Hwmon_Read(const Hwmon_Device& d, const Chip_Flags& flags, std::vector<Source_Note>* notes)
{
    const fs::path dir = d.dir;
    Sensor_Readout r;
    r.flags = flags;
    r.how.fill(Reading::Absent);
    if (first_line(dir / "name") != d.name) {
        if (notes) {
            Source_Note n = Source_Note::Of(Source_Note::Kind::Driver_Let_Go);
            n.driver = d.driver;
            n.dir = d.dir;
            notes->push_back(n);
        }
        return r;
    }
    auto attribute = [&](const std::string& name) { return number(dir / name); };
    auto voltage = [&](int input, std::uint8_t& byte, std::size_t f) {
        const auto mv = attribute("in" + std::to_string(input) + "_input");  // byte * 16
        if (!mv || *mv < 0 || *mv > 255 * 16 || *mv % 16 != 0) return;
        byte = static_cast<std::uint8_t>(*mv / 16);
        r.how[f] = Reading::Read;
    };
    for (int i = 0; i < 7; ++i) voltage(i, r.in[static_cast<std::size_t>(i)], field::Volt1 + static_cast<std::size_t>(i));
    voltage(7, r.v5sb, field::V5SB);  // bank 5's 0x50
    voltage(8, r.vbat, field::VBat);  // bank 5's 0x51

    if (const auto t = attribute("temp1_input"); t && *t % 1000 == 0 && *t >= -128000 && *t <= 127000) {
        r.temp1 = static_cast<std::uint8_t>((*t / 1000) & 0xFF);  // a signed byte, times 1000
        r.how[field::Temp1] = Reading::Read;
    }
    // temp2 and temp3: the nine-bit value of the subclient (or of banks 1 and
    // 2), in half degrees: its high byte the degrees, bit 7 of the low the half.
    auto temperature = [&](int input, std::uint8_t& degrees, std::uint8_t& low, std::size_t f) {
        const auto t = attribute("temp" + std::to_string(input) + "_input");
        if (!t || *t % 500 != 0 || *t < -128000 || *t > 127500) return false;
        const long halves = *t / 500;
        degrees = static_cast<std::uint8_t>((halves >> 1) & 0xFF);
        low = static_cast<std::uint8_t>((halves & 1) != 0 ? 0x80 : 0x00);
        r.how[f] = Reading::Read;
        return true;
    };
    if (temperature(2, r.temp2, r.temp2_low, field::Temp2) && subclient_at(d, winbond::temp4_address)) {
        r.temp4 = r.temp2;  // a byte read of the output gives its whole degrees
        r.how[field::Temp4] = Reading::Read;
    }
    if (temperature(3, r.temp3, r.temp3_low, field::Temp3) && subclient_at(d, winbond::temp5_address)) {
        r.temp5 = r.temp3;
        r.how[field::Temp5] = Reading::Read;
    }

    // The driver's divisor goes back into the registers that hold it: the low
    // two bits in 0x47 (fans 1, 2) and 0x4B (fan 3), the third in 0x5D. The
    // count recovered under it gives the driver's own speed.
    r.fan_divisors = 0;
    r.pin_control = 0;
    r.vbat_monitor = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string n = "fan" + std::to_string(i + 1);
        const auto rpm = attribute(n + "_input");
        const auto divisor = attribute(n + "_div");
        if (!rpm || !divisor || *divisor < 1 || *divisor > 128 || (*divisor & (*divisor - 1)) != 0) continue;
        bool ambiguous = false;
        const auto count = fan_count(*rpm, *divisor, ambiguous);
        if (!count) continue;
        r.fan[static_cast<std::size_t>(i)] = *count;
        r.how[field::Fan1 + static_cast<std::size_t>(i)] = Reading::Read;
        const unsigned exponent = log2_of(*divisor);
        if (i < 2) r.fan_divisors |= static_cast<std::uint8_t>((exponent & 3u) << (i == 0 ? 4 : 6));
        else r.pin_control |= static_cast<std::uint8_t>((exponent & 3u) << 6);
        if (exponent & 4u) {
            r.vbat_monitor |= static_cast<std::uint8_t>(1u << (5 + i));
            r.flags.fan_divisor_bit2 = true;  // the driver divides by 16 or more: its chip has the bit
        }
        if (ambiguous && notes) {
            Source_Note note = Source_Note::Of(Source_Note::Kind::Fan_Nearest_Count);
            note.fan = i + 1;
            note.rpm = *rpm;
            note.divisor = *divisor;
            notes->push_back(note);
        }
    }
    read_limits(attribute, r);
    return r;
}
