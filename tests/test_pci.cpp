/*
 * Checks the PCI configuration reads and the bus scan against a simulated PC that records its port
 * accesses in order. The tests plant functions at a bus, device and function number with chosen
 * register values, run a read or a whole scan, and compare the returned record or the recorded
 * accesses. One configuration read costs four accesses, so counts and indexes into the record go
 * in steps of four. The preset suite at the end builds its own PC and has to install it as the
 * port backend before it scans.
 */
#include <algorithm>
#include <set>

#include "Sim_Fixture.h"
#include "sim/Scenario.h"

namespace {

using Pci_Test = Sim_Test;

TEST_F(Pci_Test, ConfigReadIsFourAccessesAndRestoresTheLatch)
{
    add_function(0, 31, 3, {{0x08, 0x0C050002}});
    pc.out(pci::config_address_port, 32, 0x80001234u);  // someone else's address
    // Cleared so that the record holds only the accesses of the read under test.
    pc.record.clear();

    // Register 0x0B falls in the dword at 0x08, so the address is 0x80000000 + (31 << 11) + (3 <<
    // 8) + 0x08 = 0x8000FB08.
    EXPECT_EQ(Read_PCI_Config(0, 31, 3, 0x0B), 0x0C050002u);  // low bits of the register dropped

    const std::vector<Port_Access> expected{
        in32(0x0CF8, 0x80001234u), out32(0x0CF8, 0x8000FB08u), in32(0x0CFC, 0x0C050002u), out32(0x0CF8, 0x80001234u)};
    EXPECT_EQ(pc.record, expected);
}

TEST_F(Pci_Test, LocationFieldsAreMaskedIntoTheAddress)
{
    Read_PCI_Config(0xFF, 0x3F, 0x0F, 0xFF);
    ASSERT_GE(pc.record.size(), 2u);
    // Index 0 is the saving of the latch, so index 1 is the address write: bit 31, bus 0xFF,
    // device 0x1F, function 7, register 0xFC.
    EXPECT_EQ(pc.record[1], out32(0x0CF8, 0x80FFFFFCu));
}

// The id is the whole dword at register 0, with the device in the upper half and the vendor in the
// lower: 0x24138086 is device 0x2413 of vendor 0x8086.
struct Controller_Row {
    const char* name;
    std::uint32_t id;
    std::uint8_t base_register;
    const char* device_name;  // nullptr: not recognised
};
void PrintTo(const Controller_Row& row, std::ostream* os) { *os << row.name; }

class Controller_Table : public Sim_Test, public ::testing::WithParamInterface<Controller_Row> {};

// The rows that must not be recognised have a usable base as well, so their empty names and zero
// address show that the identifier was refused, not that there was no base to read.
TEST_P(Controller_Table, RecognisedOnTheWholeIdentifier)
{
    const auto& row = GetParam();
    // The I/O indicator (bit 0) and the reserved bits 3..1 all set: only bits 15..4 are the base.
    add_function(0, 31, 3, {{0x00, row.id}, {0x08, 0x0C050005}, {row.base_register, 0x0000E80F}});
    const PCI_Info info = Scan_PCI();
    EXPECT_EQ(info.VendorID, row.id & 0xFFFF);
    EXPECT_EQ(info.DeviceID, row.id >> 16);
    if (row.device_name) {
        EXPECT_EQ(info.SMBusAddress, 0xE800);  // I/O indicator and reserved bits dropped
        EXPECT_EQ(info.Revision, 0x05);
        EXPECT_EQ(info.VendorName, "Intel\u00AE");
        EXPECT_EQ(info.DeviceName, row.device_name);
        EXPECT_EQ(info.Bus, 0);
        EXPECT_EQ(info.Device, 31);
        EXPECT_EQ(info.Func, 3);
    } else {
        // The identifiers are still filled in above, because a scan without a match reports the
        // last present function.
        EXPECT_EQ(info.SMBusAddress, 0);
        EXPECT_EQ(info.VendorName, "");
        EXPECT_EQ(info.DeviceName, "");
        EXPECT_EQ(info.Revision, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pci, Controller_Table,
    ::testing::Values(Controller_Row{"ICH", 0x24138086, 0x20, "82801AA/ICH"},
                      Controller_Row{"ICH0", 0x24238086, 0x20, "82801AB/ICH0"},
                      Controller_Row{"ICH2", 0x24438086, 0x20, "82801BA/ICH2"},
                      Controller_Row{"PIIX4", 0x71138086, 0x90, "82371AB/EB (PIIX4)"},
                      Controller_Row{"IntelOtherDevice", 0x24448086, 0x20, nullptr},
                      Controller_Row{"OtherVendorDevice2413", 0x24131106, 0x20, nullptr},
                      Controller_Row{"ICH9", 0x29308086, 0x20, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Pci_Test, ControllerWithoutBaseGivesTheMixedRecord)
{
    add_function(0, 0, 0, {{0x00, 0x11308086}});
    // The base register holds only the I/O indicator, which leaves a base of 0 once the low four
    // bits are dropped, so the walk goes on to bus 1.
    add_function(0, 31, 3, {{0x00, 0x24438086}, {0x08, 0x0C050002}, {0x20, 0x00000001}});
    add_function(1, 0, 0, {{0x00, 0x802910EC}, {0x08, 0x02000000}});
    const PCI_Info info = Scan_PCI();
    // Identifiers and location of the last present function, names and
    // revision of the controller met before it.
    EXPECT_EQ(info.VendorID, 0x10EC);
    EXPECT_EQ(info.DeviceID, 0x8029);
    EXPECT_EQ(info.Bus, 1);
    EXPECT_EQ(info.Device, 0);
    EXPECT_EQ(info.Func, 0);
    EXPECT_EQ(info.VendorName, "Intel\u00AE");
    EXPECT_EQ(info.DeviceName, "82801BA/ICH2");
    EXPECT_EQ(info.Revision, 2);
    EXPECT_EQ(info.SMBusAddress, 0);
}

// The two skipped devices come later in the walk than the present one, so counting either as
// present would change Device from 0 to 1 or 2.
TEST_F(Pci_Test, EmptyAndFloatingIdentifiersAreSkipped)
{
    add_function(0, 0, 0, {{0x00, 0x12345678}});
    add_function(0, 1, 0, {{0x00, 0x00000000}});
    add_function(0, 2, 0, {{0x00, 0xFFFFFFFF}});
    const PCI_Info info = Scan_PCI();
    EXPECT_EQ(info.VendorID, 0x5678);
    EXPECT_EQ(info.DeviceID, 0x1234);
    EXPECT_EQ(info.Device, 0);
}

TEST_F(Pci_Test, NothingAnsweringGivesTheZeroRecord)
{
    EXPECT_EQ(Scan_PCI(), PCI_Info{});
}

// Both controllers are known and have a base, so only walk order decides: device 7 is met before
// device 31.
TEST_F(Pci_Test, FirstControllerWithBaseWinsAndEndsTheWalk)
{
    add_function(0, 7, 3, {{0x00, 0x71138086}, {0x08, 0x06800001}, {0x90, 0x00005001}});
    add_function(0, 31, 3, {{0x00, 0x24438086}, {0x08, 0x0C050002}, {0x20, 0x0000E801}});
    const PCI_Info info = Scan_PCI();
    EXPECT_EQ(info.DeviceName, "82371AB/EB (PIIX4)");
    EXPECT_EQ(info.SMBusAddress, 0x5000);
    // 00:00.0 .. 00:07.3 is 60 locations, plus the base and revision reads.
    EXPECT_EQ(pc.record.size(), (60u + 2u) * 4u);
}

// The planted function is not a recognised controller, so nothing ends the walk early or adds base
// and revision reads: 256 buses * 32 devices * 8 functions = 65536 reads.
TEST_F(Pci_Test, FullWalkReadsEveryLocationOnceAndRestoresTheLatch)
{
    add_function(0, 31, 3, {{0x00, 0x29308086}, {0x20, 0x0000E001}});
    pc.out(pci::config_address_port, 32, 0x8000F840u);
    pc.record.clear();

    Scan_PCI();

    std::set<std::uint32_t> addresses;
    std::size_t id_reads = 0;
    for (std::size_t i = 0; i + 3 < pc.record.size(); i += 4) {
        ASSERT_EQ(pc.record[i].dir, Port_Dir::In);
        ASSERT_EQ(pc.record[i + 1].port, 0x0CF8);
        ASSERT_EQ(pc.record[i + 2].port, 0x0CFC);
        ASSERT_EQ(pc.record[i + 3], out32(0x0CF8, 0x8000F840u));
        const std::uint32_t address = pc.record[i + 1].value;
        if ((address & 0xFF) == 0) {
            ++id_reads;
            addresses.insert(address);
        }
    }
    EXPECT_EQ(pc.record.size(), 65536u * 4u);
    EXPECT_EQ(id_reads, 65536u);
    // As many distinct addresses as identifier reads means that no location was read twice.
    EXPECT_EQ(addresses.size(), 65536u);
    EXPECT_EQ(pc.config_address(), 0x8000F840u);
}

// A base of 0 marks the preset without a recognised controller; its device and function are then
// those of the last present function.
struct Preset_Row {
    const char* preset;
    std::uint16_t device_id;
    const char* device_name;
    std::uint8_t device, function, revision;
    std::uint16_t base;
};
void PrintTo(const Preset_Row& row, std::ostream* os) { *os << row.preset; }

class Preset_Walk : public ::testing::TestWithParam<Preset_Row> {};

TEST_P(Preset_Walk, FindsItsController)
{
    const auto& row = GetParam();
    auto made = sim::Make_Preset(row.preset);
    ASSERT_TRUE(made.pc) << made.error;
    sim::Pc_Backend backend(*made.pc);
    // Declared after the backend it points to, so it is destroyed first and never outlives it.
    Port_Backend_Scope scope(&backend);
    Reset_PCI_State();
    const PCI_Info info = Scan_PCI();
    EXPECT_EQ(info.VendorID, 0x8086);
    EXPECT_EQ(info.DeviceID, row.device_id);
    EXPECT_EQ(info.DeviceName, row.device_name);
    EXPECT_EQ(info.Bus, 0);
    EXPECT_EQ(info.Device, row.device);
    EXPECT_EQ(info.Func, row.function);
    EXPECT_EQ(info.Revision, row.revision);
    EXPECT_EQ(info.SMBusAddress, row.base);
    if (row.base != 0) {
        EXPECT_EQ(made.pc->smbus_base, row.base) << "preset's host block is not where its BAR says";
    }
}

INSTANTIATE_TEST_SUITE_P(Pci, Preset_Walk,
                         ::testing::Values(Preset_Row{"ich2", 0x2443, "82801BA/ICH2", 31, 3, 0x02, 0xE800},
                                           Preset_Row{"piix4", 0x7113, "82371AB/EB (PIIX4)", 7, 3, 0x02, 0x5000},
                                           Preset_Row{"ich", 0x2413, "82801AA/ICH", 31, 3, 0x02, 0xD000},
                                           Preset_Row{"ich0", 0x2423, "82801AB/ICH0", 31, 3, 0x01, 0xE000},
                                           Preset_Row{"none", 0x2930, "", 31, 3, 0x00, 0}),
                         [](const auto& p) { return std::string(p.param.preset); });

}  // namespace
