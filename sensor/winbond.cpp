#include "sensor/winbond.h"

#include <array>
#include <cstdlib>

#include "bus/Process_Messages.h"
#include "bus/SMB.h"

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

// Temp3, Temp4 and Temp5: out of range reads as 0 in the locale's form.
// Bytes of 0x80 and above (below zero in two's complement) count as out of range.
std::string temp_or_zero(std::uint8_t t, double half)
{
    return t >= 100 ? celsius(0, 1) : celsius(t + half, 1);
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

Packet_Data Get_Packet_Data(std::uint16_t base, std::uint8_t slave)
{
    namespace w = winbond;
    const Chip_Flags flags = Current_Chip_Flags();
    const std::string& sep = separator;
    Packet_Data p;

    Process_Messages();
    Select_Bank(base, slave, 0);
    p.Volt1 = Text_Volt(conv::Volt_Plain(read(base, slave, w::reg_vcore_a)), sep);
    p.Volt2 = Text_Volt(conv::Volt_Plain(read(base, slave, w::reg_vin_r0)), sep);
    p.Volt3 = Text_Volt(conv::Volt_Plain(read(base, slave, w::reg_plus_3v3)), sep);
    p.Volt4 = Text_Volt(conv::Volt_5V(read(base, slave, w::reg_plus_5v)), sep);
    p.Volt5 = Text_Volt(conv::Volt_12V(read(base, slave, w::reg_plus_12v), flags), sep);
    p.Volt6 = Text_Volt(conv::Volt_Minus5(read(base, slave, w::reg_minus_5v), flags), sep);
    p.Volt7 = Text_Volt(conv::Volt_Minus12(read(base, slave, w::reg_minus_12v), flags), sep);

    const auto divisors = conv::Fan_Divisor(read(base, slave, w::reg_fan_divisor));
    p.Fan1 = Text_Fan(conv::Fan_RPM(read(base, slave, w::reg_fan1), divisors.fan1));
    p.Fan2 = Text_Fan(conv::Fan_RPM(read(base, slave, w::reg_fan2), divisors.fan2));
    p.Fan3 = Text_Fan(conv::Fan_RPM(read(base, slave, w::reg_fan3), conv::fan3_divisor));

    // Temp1 is shown 8 degrees above its reading, as the boards it was made for need.
    const std::uint8_t t1 = read(base, slave, w::reg_temp1);
    p.Temp1 = t1 >= 100 ? "0.0 \u00B0C" : celsius(t1 + 8, 2);

    Select_Bank(base, slave, w::bank_temp2);
    double half = conv::Half_Degree(read(base, slave, w::reg_temp_half));
    std::uint8_t t = read(base, slave, w::reg_temp_degrees);
    p.Temp2 = t >= 100 ? "0.0\u00B0C" : celsius(t + half, 1);

    Select_Bank(base, slave, w::bank_temp3);
    half = conv::Half_Degree(read(base, slave, w::reg_temp_half));
    t = read(base, slave, w::reg_temp_degrees);
    p.Temp3 = temp_or_zero(t, half);

    Select_Bank(base, slave, 0);
    // The devices at 0x48 and 0x49 give whole degrees to a byte read: no
    // half-degree is read from them, so none is added.
    p.Temp4 = temp_or_zero(read(base, w::temp4_address, w::lm75_temperature), 0.0);
    p.Temp5 = temp_or_zero(read(base, w::temp5_address, w::lm75_temperature), 0.0);

    Select_Bank(base, slave, w::bank_standby);
    if (flags.is_as99127f) {
        p.VBat = "n.p.";  // the AS99127F has no battery input; its 0x51 is not read
    } else {
        p.VBat = Text_Volt(conv::Volt_Bat(read(base, slave, w::reg_vbat)), sep);
    }
    const std::uint8_t standby = read(base, slave, w::reg_5vsb);
    p.V5SB = flags.is_as99127f ? "n.p." : Text_Volt(conv::Volt_5VSB(standby), sep);

    Select_Bank(base, slave, 0);
    return p;
}

const std::string& Decimal_Separator() { return separator; }
void Refresh_Decimal_Separator() { separator = Read_Decimal_Separator(); }
void Set_Decimal_Separator(std::string s) { separator = std::move(s); }

