#include "helper/sensor/winbond.h"

#include <array>
#include <cstdlib>

#include "helper/bus/Process_Messages.h"
#include "helper/bus/SMB.h"

namespace {

bool is_as99127f = false;
std::uint16_t winbond_kind = 0;

struct Known_Chip {
    std::uint32_t key;  // vendor id << 8 | chip id
    const char* chip_name;
    const char* vendor_name;
    std::uint16_t kind;  // Winbond_Kind it sets, 0: none
    bool as99127f;
};

constexpr std::array<Known_Chip, 6> chips{{
    {0x5CA310, "W83781d", "Winbond", 1, false},
    {0x5CA320, "W83627hf", "Winbond", 0, false},
    {0x5CA330, "W83782d", "Winbond", 2, false},
    {0x5CA340, "W83783d", "Winbond", 0, false},
    // Asus's clone answers with either identifier.
    {0x12C320, "AS99127F", "Asustek", 0, true},
    {0x12C330, "AS99127F", "Asustek", 0, true},
}};

std::uint8_t read(std::uint16_t base, std::uint8_t slave, std::uint8_t reg)
{
    return static_cast<std::uint8_t>(SMBus_Read_Byte(base, reg, slave));
}

std::string separator = Read_Decimal_Separator();

// "#0.0" or "#00.0" followed by the degree sign.
std::string celsius(double degrees, int int_digits)
{
    return Format_Fixed(degrees, 1, int_digits, separator) + "\u00B0C";
}

}  // namespace

bool Is_AS99127F() { return is_as99127f; }
std::uint16_t Winbond_Kind() { return winbond_kind; }
Chip_Flags Current_Chip_Flags() { return {is_as99127f, winbond_kind}; }
void Reset_Chip_Flags()
{
    is_as99127f = false;
    winbond_kind = 0;
}

bool Select_Bank(std::uint16_t base, std::uint8_t slave, std::uint8_t bank)
{
    const std::uint8_t r = read(base, slave, winbond::reg_bank_select);
    // Keep the vendor-byte choice in bit 7; the reserved bits 3..6 go to 0.
    const auto v = static_cast<std::uint8_t>((bank & winbond::bank_mask) | (r & winbond::vendor_high_byte));
    SMBus_Write_Byte(base, winbond::reg_bank_select, slave, v);
    return read(base, slave, winbond::reg_bank_select) == v;
}

Chip_Info Get_Chip_Info(std::uint16_t base, std::uint8_t slave)
{
    Chip_Info info;
    SMBus_Write_Byte(base, winbond::reg_bank_select, slave, winbond::vendor_high_byte);
    const std::uint8_t high = read(base, slave, winbond::reg_vendor_id);
    // Also leaves the chip in bank 0 with the low vendor byte showing.
    SMBus_Write_Byte(base, winbond::reg_bank_select, slave, 0x00);
    const std::uint8_t low = read(base, slave, winbond::reg_vendor_id);
    info.VendorID = static_cast<std::uint16_t>(high * 256 + low);
    // Bit 0 of the identifier is a stepping bit on some parts.
    info.ChipID = static_cast<std::uint8_t>(read(base, slave, winbond::reg_chip_id) & 0xFE);
    const std::uint32_t key = std::uint32_t{info.VendorID} << 8 | info.ChipID;
    for (const auto& chip : chips) {
        if (chip.key != key) continue;
        info.ChipName = chip.chip_name;
        info.VendorName = chip.vendor_name;
        if (chip.kind != 0) winbond_kind = chip.kind;
        if (chip.as99127f) is_as99127f = true;
        break;
    }
    return info;
}

Packet_Data Get_Packet_Data(std::uint16_t base, std::uint8_t slave, Packet_Values* values)
{
    namespace w = winbond;
    const Chip_Flags flags = Current_Chip_Flags();
    const std::string& sep = separator;
    Packet_Data p;
    Packet_Values v;
    // A cycle that the busy bound ended read 0, and so does every later one of
    // the sequence: their values are no readings (the texts stay as they are).
    const std::uint64_t timeouts_at_start = SMBus_Timeouts();
    auto in_time = [&] { return SMBus_Timeouts() == timeouts_at_start; };
    auto volt = [&](std::optional<double>& value, double reading) {
        if (in_time()) value = reading;
        return Text_Volt(reading, sep);
    };
    auto fan = [&](std::optional<double>& value, std::optional<long> rpm) {
        if (rpm && in_time()) value = static_cast<double>(*rpm);
        return Text_Fan(rpm);
    };
    // Temp2..Temp5: a reading of 100 and above (0x80 and up: below zero in
    // two's complement) is out of range and shows as 0 in the locale's form.
    auto temp = [&](std::optional<double>& value, std::uint8_t t, double half) {
        if (t >= 100) return celsius(0, 1);
        if (in_time()) value = t + half;
        return celsius(t + half, 1);
    };

    Process_Messages();
    Select_Bank(base, slave, 0);
    p.Volt1 = volt(v.Volt1, conv::Volt_Plain(read(base, slave, w::reg_vcore_a)));
    p.Volt2 = volt(v.Volt2, conv::Volt_Plain(read(base, slave, w::reg_vin_r0)));
    p.Volt3 = volt(v.Volt3, conv::Volt_Plain(read(base, slave, w::reg_plus_3v3)));
    p.Volt4 = volt(v.Volt4, conv::Volt_5V(read(base, slave, w::reg_plus_5v)));
    p.Volt5 = volt(v.Volt5, conv::Volt_12V(read(base, slave, w::reg_plus_12v), flags));
    p.Volt6 = volt(v.Volt6, conv::Volt_Minus5(read(base, slave, w::reg_minus_5v), flags));
    p.Volt7 = volt(v.Volt7, conv::Volt_Minus12(read(base, slave, w::reg_minus_12v), flags));

    const auto divisors = conv::Fan_Divisor(read(base, slave, w::reg_fan_divisor));
    p.Fan1 = fan(v.Fan1, conv::Fan_RPM(read(base, slave, w::reg_fan1), divisors.fan1));
    p.Fan2 = fan(v.Fan2, conv::Fan_RPM(read(base, slave, w::reg_fan2), divisors.fan2));
    p.Fan3 = fan(v.Fan3, conv::Fan_RPM(read(base, slave, w::reg_fan3), conv::fan3_divisor));

    // Temp1 is shown 8 degrees above its reading, as the boards it was made for need.
    const std::uint8_t t1 = read(base, slave, w::reg_temp1);
    if (t1 < 100 && in_time()) v.Temp1 = t1 + 8;
    p.Temp1 = t1 >= 100 ? "0.0 \u00B0C" : celsius(t1 + 8, 2);

    Select_Bank(base, slave, w::bank_temp2);
    double half = conv::Half_Degree(read(base, slave, w::reg_temp_half));
    std::uint8_t t = read(base, slave, w::reg_temp_degrees);
    p.Temp2 = t >= 100 ? "0.0\u00B0C" : temp(v.Temp2, t, half);

    Select_Bank(base, slave, w::bank_temp3);
    half = conv::Half_Degree(read(base, slave, w::reg_temp_half));
    t = read(base, slave, w::reg_temp_degrees);
    p.Temp3 = temp(v.Temp3, t, half);

    Select_Bank(base, slave, 0);
    // The devices at 0x48 and 0x49 give whole degrees to a byte read: no
    // half-degree is read from them, so none is added.
    p.Temp4 = temp(v.Temp4, read(base, w::temp4_address, w::lm75_temperature), 0.0);
    p.Temp5 = temp(v.Temp5, read(base, w::temp5_address, w::lm75_temperature), 0.0);

    Select_Bank(base, slave, w::bank_standby);
    if (flags.is_as99127f) {
        p.VBat = "n.p.";  // the AS99127F has no battery input; its 0x51 is not read
    } else {
        p.VBat = volt(v.VBat, conv::Volt_Bat(read(base, slave, w::reg_vbat)));
    }
    const std::uint8_t standby = read(base, slave, w::reg_5vsb);
    p.V5SB = flags.is_as99127f ? "n.p." : volt(v.V5SB, conv::Volt_5VSB(standby));

    Select_Bank(base, slave, 0);
    if (values) *values = v;
    return p;
}

const std::string& Decimal_Separator() { return separator; }
void Refresh_Decimal_Separator() { separator = Read_Decimal_Separator(); }
void Set_Decimal_Separator(std::string s) { separator = std::move(s); }

