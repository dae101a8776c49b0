#include "helper/sensor/winbond.h"

#include <array>
#include <cstdlib>

#include "common/Readout.h"
#include "helper/bus/Process_Messages.h"
#include "helper/bus/SMB.h"

namespace {

bool is_as99127f = false;
Winbond_Model winbond_kind = Winbond_Model::None;
bool fan_divisor_bit2 = false;
Chip_Map chip_map = Chip_Map::Unknown;

struct Known_Chip {
    std::uint32_t key;  // vendor id << 8 | chip id
    const char* chip_name;
    const char* vendor_name;
    Winbond_Model kind;  // what it sets
    bool as99127f;
    bool fan_divisor_bit2;  // a third divisor bit per fan in 0x5D (the datasheets; Linux's w83781d reads it so)
    Chip_Map map;
};

constexpr std::array<Known_Chip, 6> chips{{
    {0x5CA310, "W83781d", "Winbond", Winbond_Model::W83781D, false, false, Chip_Map::W83781D},
    {0x5CA320, "W83627hf", "Winbond", Winbond_Model::None, false, true, Chip_Map::W83627HF},
    {0x5CA330, "W83782d", "Winbond", Winbond_Model::W83782D, false, true, Chip_Map::W83782D},
    {0x5CA340, "W83783d", "Winbond", Winbond_Model::None, false, true, Chip_Map::W83783S},
    // Asus's clone answers with either identifier.
    {0x12C320, "AS99127F", "Asustek", Winbond_Model::None, true, false, Chip_Map::AS99127F},
    {0x12C330, "AS99127F", "Asustek", Winbond_Model::None, true, false, Chip_Map::AS99127F},
}};

std::uint8_t read(std::uint16_t base, std::uint8_t slave, std::uint8_t reg)
{
    return static_cast<std::uint8_t>(SMBus_Read_Byte(base, reg, slave));
}

}  // namespace

bool Is_AS99127F() { return is_as99127f; }
std::uint16_t Winbond_Kind() { return static_cast<std::uint16_t>(winbond_kind); }
Chip_Flags Current_Chip_Flags() { return {is_as99127f, winbond_kind, fan_divisor_bit2, chip_map}; }
void Reset_Chip_Flags()
{
    is_as99127f = false;
    winbond_kind = Winbond_Model::None;
    fan_divisor_bit2 = false;
    chip_map = Chip_Map::Unknown;
}

bool Select_Bank(std::uint16_t base, std::uint8_t slave, std::uint8_t bank)
{
    const std::uint8_t r = read(base, slave, winbond::reg_bank_select);
    // Keep the vendor-byte choice in bit 7; the reserved bits 3..6 go to 0.
    const auto v = static_cast<std::uint8_t>((bank & winbond::bank_mask) | (r & winbond::vendor_high_byte));
    SMBus_Write_Byte(base, winbond::reg_bank_select, slave, v);
    return read(base, slave, winbond::reg_bank_select) == v;
}

Chip_Identity Identify_Chip(std::uint16_t vendor_id, std::uint8_t chip_id)
{
    Chip_Identity id;
    id.chip.VendorID = vendor_id;
    // Bit 0 of the identifier is a stepping bit on some parts.
    id.chip.ChipID = static_cast<std::uint8_t>(chip_id & 0xFE);
    const std::uint32_t key = std::uint32_t{vendor_id} << 8 | id.chip.ChipID;
    for (const auto& chip : chips) {
        if (chip.key != key) continue;
        id.chip.ChipName = chip.chip_name;
        id.chip.VendorName = chip.vendor_name;
        id.flags = {chip.as99127f, chip.kind, chip.fan_divisor_bit2, chip.map};
        // 0x31 under Winbond's identifier is Asus's second AS99127F as much as
        // a W83782D (Linux's w83781d takes it for the AS99127F): its 0x5D is
        // not known to hold divisor bits, so none is taken from it, and its
        // limits and alarms stand where the AS99127F's do.
        if (chip_id == 0x31) {
            id.flags.fan_divisor_bit2 = false;
            id.flags.map = Chip_Map::AS99127F;
        }
        break;
    }
    return id;
}

Chip_Info Get_Chip_Info(std::uint16_t base, std::uint8_t slave)
{
    std::uint8_t chip_register = 0;
    return Get_Chip_Info(base, slave, chip_register);
}

Chip_Info Get_Chip_Info(std::uint16_t base, std::uint8_t slave, std::uint8_t& chip_register)
{
    SMBus_Write_Byte(base, winbond::reg_bank_select, slave, winbond::vendor_high_byte);
    const std::uint8_t high = read(base, slave, winbond::reg_vendor_id);
    // Also leaves the chip in bank 0 with the low vendor byte showing.
    SMBus_Write_Byte(base, winbond::reg_bank_select, slave, 0x00);
    const std::uint8_t low = read(base, slave, winbond::reg_vendor_id);
    chip_register = read(base, slave, winbond::reg_chip_id);
    const Chip_Identity id = Identify_Chip(static_cast<std::uint16_t>(high * 256 + low), chip_register);
    if (id.flags.winbond_kind != Winbond_Model::None) winbond_kind = id.flags.winbond_kind;
    if (id.flags.is_as99127f) is_as99127f = true;
    if (id.flags.fan_divisor_bit2) fan_divisor_bit2 = true;
    // The last chip known names the map; an unknown one keeps it.
    if (id.flags.map != Chip_Map::Unknown) chip_map = id.flags.map;
    return id.chip;
}

Sensor_Readout Read_Sensors(std::uint16_t base, std::uint8_t slave)
{
    namespace w = winbond;
    Sensor_Readout r;
    r.flags = Current_Chip_Flags();
    // A cycle that the busy bound ended read 0, and so does every later one of
    // the sequence: the readings it ends are no readings.
    const std::uint64_t timeouts_at_start = SMBus_Timeouts();
    auto got = [&](std::size_t f) {
        r.how[f] = SMBus_Timeouts() == timeouts_at_start ? Reading::Read : Reading::Late;
    };
    auto in = [&](std::size_t f, std::uint8_t reg) {
        r.in[f] = read(base, slave, reg);
        got(f);
    };

    Process_Messages();
    Select_Bank(base, slave, 0);
    in(field::Volt1, w::reg_vcore_a);
    in(field::Volt2, w::reg_vin_r0);
    in(field::Volt3, w::reg_plus_3v3);
    in(field::Volt4, w::reg_plus_5v);
    in(field::Volt5, w::reg_plus_12v);
    in(field::Volt6, w::reg_minus_5v);
    in(field::Volt7, w::reg_minus_12v);

    // Each fan's divisor as the chip holds it: fan 3's in 0x4B, and the third
    // bit of all three in 0x5D where the chip has one. One read more on
    // every chip, two on those with the third bit.
    r.fan_divisors = read(base, slave, w::reg_fan_divisor);
    r.pin_control = read(base, slave, w::reg_pin_control);
    if (r.flags.fan_divisor_bit2) r.vbat_monitor = read(base, slave, w::reg_vbat_monitor);
    for (std::size_t i = 0; i < 3; ++i) {
        r.fan[i] = read(base, slave, static_cast<std::uint8_t>(w::reg_fan1 + i));
        got(field::Fan1 + i);
    }
    r.temp1 = read(base, slave, w::reg_temp1);
    got(field::Temp1);

    // The limits, where the chip is one of the five whose map is known:
    // 0x2B..0x3D in one run (each input's upper and lower, Temp 01's over and
    // hysteresis, each fan's lowest count), and the W83781D's and AS99127F's
    // interrupt status, which is their only alarm record.
    const Chip_Map map = r.flags.map;
    const bool limits = map != Chip_Map::Unknown;
    Limit_Registers& l = r.limits;
    if (limits) {
        for (std::size_t i = 0; i < 7; ++i) {
            l.in_max[i] = read(base, slave, static_cast<std::uint8_t>(w::reg_in_max + 2 * i));
            l.in_min[i] = read(base, slave, static_cast<std::uint8_t>(w::reg_in_min + 2 * i));
        }
        l.temp1_over = read(base, slave, w::reg_temp1_over);
        l.temp1_hyst = read(base, slave, w::reg_temp1_hyst);
        for (std::size_t i = 0; i < 3; ++i) l.fan_min[i] = read(base, slave, static_cast<std::uint8_t>(w::reg_fan1_min + i));
        if (map == Chip_Map::W83781D || map == Chip_Map::AS99127F) {
            const std::uint32_t first = read(base, slave, w::reg_interrupt_status1);
            l.alarms = first | std::uint32_t{read(base, slave, w::reg_interrupt_status2)} << 8;
        }
    }
    auto temp_limits = [&](std::array<std::uint8_t, 2>& over, std::array<std::uint8_t, 2>& hyst) {
        if (!limits) return;
        hyst[0] = read(base, slave, w::reg_temp_hyst);
        hyst[1] = read(base, slave, static_cast<std::uint8_t>(w::reg_temp_hyst + 1));
        over[0] = read(base, slave, w::reg_temp_over);
        over[1] = read(base, slave, static_cast<std::uint8_t>(w::reg_temp_over + 1));
    };

    // The half degree first, then the degrees, in each of the two banks.
    Select_Bank(base, slave, w::bank_temp2);
    r.temp2_low = read(base, slave, w::reg_temp_half);
    r.temp2 = read(base, slave, w::reg_temp_degrees);
    got(field::Temp2);
    temp_limits(l.temp2_over, l.temp2_hyst);
    Select_Bank(base, slave, w::bank_temp3);
    r.temp3_low = read(base, slave, w::reg_temp_half);
    r.temp3 = read(base, slave, w::reg_temp_degrees);
    got(field::Temp3);
    if (map != Chip_Map::W83783S) temp_limits(l.temp3_over, l.temp3_hyst);  // it has no third sensor

    Select_Bank(base, slave, 0);
    r.temp4 = read(base, w::temp4_address, w::lm75_temperature);
    got(field::Temp4);
    r.temp5 = read(base, w::temp5_address, w::lm75_temperature);
    got(field::Temp5);

    // The real-time status: three registers where the chip has +5VSB and
    // VBAT, two on the W83783S.
    const bool standby_limits = map == Chip_Map::W83782D || map == Chip_Map::W83627HF;
    if (standby_limits || map == Chip_Map::W83783S) {
        Select_Bank(base, slave, w::bank_status);
        const auto status = static_cast<std::uint8_t>(w::reg_realtime_status1);
        const std::uint32_t first = read(base, slave, status);
        l.alarms = first | std::uint32_t{read(base, slave, static_cast<std::uint8_t>(status + 1))} << 8;
        if (standby_limits) l.alarms |= std::uint32_t{read(base, slave, static_cast<std::uint8_t>(status + 2))} << 16;
    }

    Select_Bank(base, slave, w::bank_standby);
    if (r.flags.is_as99127f) {
        r.how[field::VBat] = Reading::Absent;  // no battery input; its 0x51 is not read
    } else {
        r.vbat = read(base, slave, w::reg_vbat);
        got(field::VBat);
    }
    r.v5sb = read(base, slave, w::reg_5vsb);
    got(field::V5SB);
    if (r.flags.is_as99127f) r.how[field::V5SB] = Reading::Absent;
    if (standby_limits) {
        l.v5sb_max = read(base, slave, w::reg_5vsb_max);
        l.v5sb_min = read(base, slave, w::reg_5vsb_min);
        l.vbat_max = read(base, slave, w::reg_vbat_max);
        l.vbat_min = read(base, slave, w::reg_vbat_min);
    }

    Select_Bank(base, slave, 0);
    // A limit the busy bound cut short is no limit: all or none.
    l.read = limits && SMBus_Timeouts() == timeouts_at_start;
    if (!l.read) l = {};
    return r;
}

Packet_Data Get_Packet_Data(std::uint16_t base, std::uint8_t slave, std::string_view separator)
{
    return Packet_Texts(Read_Sensors(base, slave), separator);
}
