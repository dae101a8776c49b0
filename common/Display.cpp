/*
 * Turns plain records into the words and rows shown to the user, without touching the bus.
 * PCI_Group_Rows and Chip_Group_Rows return caption and value pairs in display order, while
 * packet_fields ties a readout's name to its caption, its label and its members in Packet_Data and
 * Packet_Values. Packet_Field_Device and Field_Label work on one row of that table. Device_Name
 * and Sentence supply wording for log lines, which start in lower case until Sentence raises the
 * first letter.
 */
#include "common/Display.h"

#include "common/MyUtils.h"

std::vector<Caption_Value> PCI_Group_Rows(const PCI_Info& info)
{
    auto hex = [](std::uint32_t v, std::uint16_t digits) { return "0x" + Hex_Str(v, digits); };
    return {
        {"Vendor ID :", hex(info.VendorID, 4)},
        {"Name :", info.VendorName},
        {"Device ID :", hex(info.DeviceID, 4)},
        {"Name :", info.DeviceName},
        {"Revision :", hex(info.Revision, 2)},
        {"Bus nr. :", hex(info.Bus, 2)},
        {"Device nr. :", hex(info.Device, 2)},
        {"Function nr. :", hex(info.Func, 2)},
        {"SMBUS Address :", hex(info.SMBusAddress, 4)},
    };
}

std::vector<Caption_Value> Chip_Group_Rows(const Chip_Info& chip)
{
    return {
        {"Vendor name :", chip.VendorName},
        {"Chip name :", chip.ChipName},
        {"Vendor ID :", "0x" + Hex_Unpadded(chip.VendorID)},
        {"Device ID :", "0x" + Hex_Unpadded(chip.ChipID)},
    };
}

// The two member pointers of a row must name the same reading, or a label would show one value's
// text beside another's number. The first string is also a key: Packet_Field_Device compares it
// with "Temp4" and "Temp5".
const std::array<Packet_Field, 17> packet_fields{{
    {"Volt1", "VCOREA :", "lblT1", &Packet_Data::Volt1, &Packet_Values::Volt1},
    {"Volt2", "VINR0 :", "lblT2", &Packet_Data::Volt2, &Packet_Values::Volt2},
    {"Volt3", "+3.3V :", "lblT3", &Packet_Data::Volt3, &Packet_Values::Volt3},
    {"Volt4", "+5V :", "lblT4", &Packet_Data::Volt4, &Packet_Values::Volt4},
    {"Volt5", "+12V :", "lblT5", &Packet_Data::Volt5, &Packet_Values::Volt5},
    {"Volt6", "-5V :", "lblT6", &Packet_Data::Volt6, &Packet_Values::Volt6},
    {"Volt7", "-12V :", "lblT7", &Packet_Data::Volt7, &Packet_Values::Volt7},
    {"VBat", "VBAT :", "lblVBAT", &Packet_Data::VBat, &Packet_Values::VBat},
    {"V5SB", "+5VSB :", "lbl5VSB", &Packet_Data::V5SB, &Packet_Values::V5SB},
    {"Temp1", "Temp 01 :", "lbltCPU", &Packet_Data::Temp1, &Packet_Values::Temp1},
    {"Temp2", "Temp 02 :", "lblt02", &Packet_Data::Temp2, &Packet_Values::Temp2},
    {"Temp3", "Temp 03 :", "lblt03", &Packet_Data::Temp3, &Packet_Values::Temp3},
    {"Temp4", "Temp 04 :", "lblt04", &Packet_Data::Temp4, &Packet_Values::Temp4},
    {"Temp5", "Temp 05 :", "lblt05", &Packet_Data::Temp5, &Packet_Values::Temp5},
    {"Fan1", "Fan 1 :", "lblf1", &Packet_Data::Fan1, &Packet_Values::Fan1},
    {"Fan2", "Fan 2 :", "lblf2", &Packet_Data::Fan2, &Packet_Values::Fan2},
    {"Fan3", "Fan 3 :", "lblf3", &Packet_Data::Fan3, &Packet_Values::Fan3},
}};

std::uint8_t Packet_Field_Device(const Packet_Field& f)
{
    // A string_view makes == compare characters; on the bare const char* it would compare
    // addresses.
    const std::string_view n = f.field;
    return n == "Temp4" ? winbond::temp4_address : n == "Temp5" ? winbond::temp5_address : winbond::chip_address;
}

std::string Device_Name(std::uint8_t address)
{
    const std::string at = " at 0x" + Hex_Str(address, 2);
    if (address == winbond::chip_address) return "the monitor chip" + at;
    if (address == winbond::temp4_address || address == winbond::temp5_address) return "the temperature output" + at;
    return "the SMBus device" + at;
}

std::string Sentence(std::string line)
{
    // Works on ASCII alone, so no locale matters: 'n' is 13 past 'a' and becomes 'N'. The empty
    // test must come before line[0] is examined.
    if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') line[0] = static_cast<char>(line[0] - 'a' + 'A');
    return line;
}

std::string Field_Label(const Packet_Field& field)
{
    std::string c = field.caption;
    // "VCOREA :" has 8 characters and keeps 6. A caption without the ending comes back whole.
    if (c.ends_with(" :")) c.resize(c.size() - 2);
    return c;
}
