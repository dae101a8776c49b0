/*
 * Runs the chip identification, bank selection and sensor readout against a simulated PC, and
 * checks both the resulting values and the exact order of bus cycles. A test boots a scenario or a
 * preset into the fixture, which puts the simulated PC under the port operations and records each
 * access. The recorded port writes are then folded back into short tokens and compared with an
 * expected transcript. Identification has to come before a readout, because the flags it sets
 * decide which registers are read and how they are converted. Those flags outlive a boot, so the
 * tests that read out several models in a loop reset them for each one.
 */
#include <sstream>

#include "Sim_Fixture.h"
#include "common/Display.h"
#include "common/Readout.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"
#include "sim/Sensor_Chips.h"

namespace {

// One SMBus cycle as the host block saw it: "r4F" reads register 0x4F of the
// chip at 0x2D, "w4E=80" writes it, "r48:00" reads another device.
std::vector<std::string> cycles(const std::vector<Port_Access>& record, std::uint16_t base)
{
    std::vector<std::string> out;
    // These keep the last value written to each port across cycles, so a cycle is decoded
    // correctly even if the code does not write a port again before starting it.
    std::uint8_t command = 0, address = 0, data0 = 0;
    auto hex2 = [](unsigned v) {
        static const char* d = "0123456789ABCDEF";
        return std::string{d[(v >> 4) & 0xF], d[v & 0xF]};
    };
    for (const auto& a : record) {
        // Port reads are skipped, so status polling and the data that comes back never show up in
        // a transcript; it holds only what was asked of the bus.
        if (a.dir != Port_Dir::Out) continue;
        if (a.port == base + 3) command = static_cast<std::uint8_t>(a.value);
        if (a.port == base + 4) address = static_cast<std::uint8_t>(a.value);
        if (a.port == base + 5) data0 = static_cast<std::uint8_t>(a.value);
        // The token is made at the moment 0x48 goes to base + 2, so command, address and data must
        // have been written before it. Any other value written there adds nothing.
        if (a.port == base + 2 && a.value == 0x48) {
            // The address byte holds the slave in its upper seven bits and the direction in bit 0:
            // 0x5B is 0x2D shifted left by one with the read bit set, while 0x5A writes to the
            // same chip.
            const unsigned slave = address >> 1u;
            std::string c = (address & 1) ? "r" : "w";
            if (slave != 0x2D) c += hex2(slave) + ":";
            c += hex2(command);
            if (!(address & 1)) c += "=" + hex2(data0);
            out.push_back(c);
        }
    }
    return out;
}

// Splits at whitespace of any length, so line joins and doubled or trailing blanks in an expected
// transcript leave no empty entries.
std::vector<std::string> split(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> v;
    for (std::string t; in >> t;) v.push_back(t);
    return v;
}

// A simulated PC made from a scenario, installed under the port operations.
class Chip_Test : public ::testing::Test {
protected:
    void boot(const std::string& scenario) { install(sim::Parse_Scenario(scenario, "test")); }
    void boot_preset(const std::string& name) { install(sim::Make_Preset(name)); }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. A scenario that
    // does not parse therefore fails the test with the parser's message, before the machine
    // already installed is touched.
    void install(sim::Scenario_Result made)
    {
        ASSERT_TRUE(made.pc) << made.error;
        scope.reset();  // the machine before this one goes first, in this order
        backend.reset();
        // The backend works on *pc and the scope on the backend's pointer, so a new PC may only be
        // moved in once both old users are gone. The new ones are then built in the opposite
        // order.
        pc = std::move(made.pc);
        // Recording starts before the first access, so the record also holds the identification
        // cycles. Tests that look at the readout alone clear it in between.
        pc->recording = true;
        backend = std::make_unique<sim::Pc_Backend>(*pc);
        scope = std::make_unique<Port_Backend_Scope>(backend.get());
    }
    static std::string with_chip(const std::string& device)
    {
        // The device text is pasted into the array as it is, so a caller can pass several devices
        // separated by commas. The base given here has to agree with the constant that the tests
        // hand to the bus functions.
        return R"({"smbus": {"base": "0xE800", "clock_hz": 0, "busy_polls": 0, "devices": [)" + device + "]}}";
    }
    // The cast is unchecked, so the first device of the scenario must be a Winbond model. With no
    // devices at all, at(0) throws.
    sim::Winbond_Chip& chip() { return static_cast<sim::Winbond_Chip&>(*pc->devices.at(0)); }

    void SetUp() override
    {
        // Flags and bus clock live outside the fixture and would carry over from one test to the
        // next, so both are set up here and put back in TearDown.
        Reset_Chip_Flags();
        Set_Bus_Clock(&clock);
    }
    void TearDown() override
    {
        // The clock is a member of this fixture, so the pointer to it has to be withdrawn before
        // the fixture is destroyed.
        Set_Bus_Clock(nullptr);
        Reset_Chip_Flags();
    }

    Virtual_Clock clock;
    // Members are destroyed from the last to the first, which takes down the scope, then the
    // backend, then the PC. Declaring them in another order would leave the backend or the scope
    // pointing at something already gone.
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<sim::Pc_Backend> backend;
    std::unique_ptr<Port_Backend_Scope> scope;
    static constexpr std::uint16_t base = 0xE800;
};

TEST_F(Chip_Test, IdentificationIsFiveCyclesAndLeavesBankZero)
{
    // The chip starts with bank 2 selected, so the 0x00 found in 0x4E afterwards can only come
    // from the identification itself.
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D", "banks": {"0": {"0x4E": 2}}})"));
    const Chip_Info info = Get_Chip_Info(base, 0x2D);
    EXPECT_EQ(info, (Chip_Info{0x5CA3, "Winbond", 0x30, "W83782d"}));
    // With bit 7 of 0x4E set, 0x4F gives the high vendor byte 0x5C, and with it clear the low byte
    // 0xA3; together they make 0x5CA3. The chip id follows from 0x58.
    EXPECT_EQ(cycles(pc->record, base), split("w4E=80 r4F w4E=00 r4F r58"));
    EXPECT_EQ(chip().common[0x4E], 0x00);
    EXPECT_EQ(Winbond_Kind(), 2);
    EXPECT_FALSE(Is_AS99127F());
}

// One chip as its raw vendor and id bytes, with everything that identification should derive from
// them: the reported info and the three flags that later steer the readout.
struct Identity_Row {
    const char* name;
    std::uint16_t vendor;
    std::uint8_t id;
    Chip_Info expected;
    bool as99127f;
    std::uint16_t kind;
    bool fan_divisor_bit2;
};
// GoogleTest finds this overload by the argument's type and prints the row's name on failure
// instead of the raw bytes of the struct. The other row types do the same.
void PrintTo(const Identity_Row& row, std::ostream* os) { *os << row.name; }

class Identity : public Chip_Test, public ::testing::WithParamInterface<Identity_Row> {};

TEST_P(Identity, NamesTheChipAndMarksIt)
{
    const auto& row = GetParam();
    std::ostringstream dev;
    // Without int{} the id would be streamed as a character: 0x31 would come out as the digit 1
    // and be parsed as chip id 1, where 49 is meant.
    dev << R"({"address": "0x2D", "model": "banked", "vendor_id": )" << row.vendor << R"(, "chip_id": )" << int{row.id} << "}";
    boot(with_chip(dev.str()));
    EXPECT_EQ(Get_Chip_Info(base, 0x2D), row.expected);
    EXPECT_EQ(Is_AS99127F(), row.as99127f);
    EXPECT_EQ(Winbond_Kind(), row.kind);
    EXPECT_EQ(Current_Chip_Flags().fan_divisor_bit2, row.fan_divisor_bit2);
}

// The low four bits of the id are dropped in the report, so 0x31 becomes 0x30 and 0x21 becomes
// 0x20. The third divisor bit still depends on the full id: 0x30 has it and 0x31 does not, though
// both get the same name. Vendor 0x12C3 gives AS99127F for either id tried. An unknown pair keeps
// its numbers but has empty names.
INSTANTIATE_TEST_SUITE_P(
    Winbond, Identity,
    ::testing::Values(Identity_Row{"W83781D", 0x5CA3, 0x10, {0x5CA3, "Winbond", 0x10, "W83781d"}, false, 1, false},
                      Identity_Row{"W83782D", 0x5CA3, 0x30, {0x5CA3, "Winbond", 0x30, "W83782d"}, false, 2, true},
                      Identity_Row{"W83782DStepping", 0x5CA3, 0x31, {0x5CA3, "Winbond", 0x30, "W83782d"}, false, 2, false},
                      Identity_Row{"W83783S", 0x5CA3, 0x40, {0x5CA3, "Winbond", 0x40, "W83783d"}, false, 0, true},
                      Identity_Row{"W83627HF", 0x5CA3, 0x21, {0x5CA3, "Winbond", 0x20, "W83627hf"}, false, 0, true},
                      Identity_Row{"AS99127F", 0x12C3, 0x31, {0x12C3, "Asustek", 0x30, "AS99127F"}, true, 0, false},
                      Identity_Row{"AS99127FOtherId", 0x12C3, 0x20, {0x12C3, "Asustek", 0x20, "AS99127F"}, true, 0, false},
                      Identity_Row{"UnknownWinbond", 0x5CA3, 0x50, {0x5CA3, "", 0x50, ""}, false, 0, false},
                      Identity_Row{"OtherVendor", 0x1234, 0x30, {0x1234, "", 0x30, ""}, false, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Chip_Test, NoChipAnsweringIdentifiesAsZero)
{
    // The bus exists but has no devices, so the vendor and id reads yield 0 and the result equals
    // a default Chip_Info.
    boot(R"({"smbus": {"base": "0xE800"}})");
    EXPECT_EQ(Get_Chip_Info(base, 0x2D), Chip_Info{});
    EXPECT_FALSE(Is_AS99127F());
    EXPECT_EQ(Winbond_Kind(), 0);
}

// Identification sets flags but does not clear those of an earlier chip. The AS99127F mark
// survives three later chips, and the kind changes only when a chip brings its own: 2 for the
// W83782D, then 1 for the W83781D.
TEST_F(Chip_Test, FlagsStickAcrossALaterIdentification)
{
    boot(with_chip(R"({"address": "0x2D", "model": "AS99127F"})"));
    Get_Chip_Info(base, 0x2D);
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D"})"));
    EXPECT_EQ(Get_Chip_Info(base, 0x2D).ChipName, "W83782d");
    EXPECT_TRUE(Is_AS99127F());
    EXPECT_EQ(Winbond_Kind(), 2);
    boot(with_chip(R"({"address": "0x2D", "model": "W83781D"})"));
    Get_Chip_Info(base, 0x2D);
    EXPECT_EQ(Winbond_Kind(), 1);
    // On fresh flags this model has kind 0, as the identity table shows; here the 1 from the chip
    // before it stays.
    boot(with_chip(R"({"address": "0x2D", "model": "W83627HF"})"));
    Get_Chip_Info(base, 0x2D);
    EXPECT_EQ(Winbond_Kind(), 1);
    EXPECT_TRUE(Is_AS99127F());
}

TEST_F(Chip_Test, SelectBankKeepsBitSevenAndClearsTheReservedBits)
{
    // The old bank bits are replaced and bit 7 is kept: 0x80 with bank 5 is written as 0x85, and
    // 0x07 with bank 5 as 0x05. The bank is cut to three bits, so 9 counts as 1 and 0x81 is
    // written unchanged.
    struct Row {
        std::uint8_t before;
        std::uint8_t bank;
        const char* written;
    };
    // The simulated chip reads its reserved bits as 0, so 0x78 cannot be set
    // there; 0x07 and 0x80 can.
    const Row rows[] = {{0x80, 5, "w4E=85"}, {0x07, 5, "w4E=05"}, {0x00, 0, "w4E=00"}, {0x81, 9, "w4E=81"}};
    for (const auto& r : rows) {
        boot(with_chip(R"({"address": "0x2D", "model": "W83782D"})"));
        // Set straight in the simulated chip, past the bus, so that the transcript holds nothing
        // but the read, the write and the read back.
        chip().common[0x4E] = r.before;
        EXPECT_TRUE(Select_Bank(base, 0x2D, r.bank));
        EXPECT_EQ(cycles(pc->record, base), split(std::string("r4E ") + r.written + " r4E")) << int{r.before};
    }
}

TEST_F(Chip_Test, SelectBankSaysWhenTheChipDidNotTakeIt)
{
    boot(R"({"smbus": {"base": "0xE800"}})");
    EXPECT_TRUE(Select_Bank(base, 0x2D, 0));   // nothing answers: reads 0, "as written"
    // Success is judged by the read back: an absent chip gives 0, which matches bank 0 but not
    // bank 3.
    EXPECT_FALSE(Select_Bank(base, 0x2D, 3));
}

// On a chip with a third divisor bit (the W83782D here): 0x4B and 0x5D after
// 0x47; the limits 0x2B..0x3D, each sensor's in its bank, the real-time
// status in bank 4, +5VSB's and VBAT's in bank 5: 77 cycles.
constexpr const char* readout_cycles =
    "r4E w4E=00 r4E r20 r21 r22 r23 r24 r25 r26 r47 r4B r5D r28 r29 r2A r27 "
    "r2B r2C r2D r2E r2F r30 r31 r32 r33 r34 r35 r36 r37 r38 r39 r3A r3B r3C r3D "
    "r4E w4E=01 r4E r51 r50 r53 r54 r55 r56 "
    "r4E w4E=02 r4E r51 r50 r53 r54 r55 r56 "
    "r4E w4E=00 r4E r48:00 r49:00 "
    "r4E w4E=04 r4E r59 r5A r5B "
    "r4E w4E=05 r4E r51 r50 r54 r55 r56 r57 "
    "r4E w4E=00 r4E";

TEST_F(Chip_Test, ReadoutTranscript)
{
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D"})"));
    Get_Chip_Info(base, 0x2D);
    // Drops the five identification cycles, so the count and the order below belong to the readout
    // alone.
    pc->record.clear();
    Get_Packet_Data(base, 0x2D, ".");
    const auto seen = cycles(pc->record, base);
    EXPECT_EQ(seen.size(), 77u);
    EXPECT_EQ(seen, split(readout_cycles));
    // The readout has to leave the chip in bank 0 after visiting the others.
    EXPECT_EQ(chip().bank(), 0);
}

// The divisors a board's firmware chose, in the simulated chips as in the
// real ones: 32, 16 and 128 where the chip has the third bit (w83781d's
// fanN_input shows 201, 439 and 50 RPM for these counts), and 0x5D left
// unread where it has none.
TEST_F(Chip_Test, EachFanIsDividedAsTheChipHoldsIt)
{
    // The divisor exponent takes its low two bits from 0x47 or 0x4B and its third from 0x5D. Fan 1
    // has 1 + 4 = 5, so 32, and 1350000 / (209 * 32) cuts to 201. Fan 2 has 0 + 4, so 16, and fan
    // 3 has 3 + 4, so 128. Without the third bit the divisors are 2, 1 and 8, which gives 3229,
    // 7031 and 803.
    struct Row {
        const char* model;
        const char* fan1;
        const char* fan2;
        const char* fan3;
    };
    const Row rows[] = {{"W83782D", "201", "439", "50"},   {"W83783S", "201", "439", "50"},  {"W83627HF", "201", "439", "50"},
                        {"W83781D", "3229", "7031", "803"}, {"AS99127F", "3229", "7031", "803"}};
    for (const auto& row : rows) {
        // A flag left by the row before would change how this model's divisors are read, so each
        // row starts with none.
        Reset_Chip_Flags();
        boot(with_chip(std::string(R"({"address": "0x2D", "model": ")") + row.model +
                       R"(", "banks": {"0": {"0x47": "0x10", "0x4B": "0xC0", "0x5D": "0xE0", "0x28": 209, "0x29": 192, "0x2A": 210}}})"));
        Get_Chip_Info(base, 0x2D);
        const Packet_Data p = Get_Packet_Data(base, 0x2D, ".");
        EXPECT_EQ(p.Fan1, row.fan1) << row.model;
        EXPECT_EQ(p.Fan2, row.fan2) << row.model;
        EXPECT_EQ(p.Fan3, row.fan3) << row.model;
    }
}

// Each chip's limits and alarm bits where its map puts them: a fan slower
// than its limit, the third sensor over its limit, -12 V out of its range.
// The W83781D has one bit for its second and third sensors; the W83783S no
// third sensor and no in1; only the W83782D and W83627HF have +5VSB's and
// VBAT's limits.
TEST_F(Chip_Test, EachChipsLimitsAndAlarmsStandWhereItsMapPutsThem)
{
    // What differs between the models: whether the second sensor reports an alarm although only
    // the third is too hot, and which inputs have limits at all.
    struct Row {
        const char* model;
        bool temp2_alarm, temp3_limits, volt2_limits, standby_limits;
    };
    const Row rows[] = {{"W83782D", false, true, true, true},   {"W83627HF", false, true, true, true},
                        {"W83781D", true, true, true, false},   {"AS99127F", false, true, true, false},
                        {"W83783S", false, false, false, false}};
    for (const auto& row : rows) {
        Reset_Chip_Flags();
        // Three faults are planted: a count of 240 makes fan 3 too slow, 0 in 0x26 puts the
        // seventh voltage out of range, and 85 degrees in bank 2 exceeds the third sensor's limit.
        // The other inputs keep the model's defaults and should stay quiet.
        boot(with_chip(std::string(R"({"address": "0x2D", "model": ")") + row.model +
                       R"(", "banks": {"0": {"0x2A": 240, "0x26": 0}, "2": {"0x50": 85}}})"));
        Get_Chip_Info(base, 0x2D);
        const Sensor_Readout read = Read_Sensors(base, 0x2D);
        ASSERT_TRUE(read.limits.read) << row.model;
        const Packet_Limits l = Chip_Limits(read);
        EXPECT_EQ(l[field::Volt1].min, conv::Volt_Plain(98)) << row.model;
        EXPECT_EQ(l[field::Volt1].max, conv::Volt_Plain(120)) << row.model;
        EXPECT_FALSE(l[field::Volt1].alarm) << row.model;
        EXPECT_TRUE(l[field::Volt7].alarm) << row.model;
        // A limit the chip does not have must be an empty optional, not 0, which would pass for a
        // real limit.
        EXPECT_EQ(l[field::Volt2].max.has_value(), row.volt2_limits) << row.model;
        EXPECT_EQ(l[field::Fan1].min, 3000.0) << row.model;
        EXPECT_FALSE(l[field::Fan1].alarm) << row.model;
        EXPECT_TRUE(l[field::Fan3].alarm) << row.model;
        EXPECT_EQ(l[field::Temp1].max, 68.0) << row.model;
        EXPECT_EQ(l[field::Temp1].hyst, 63.0) << row.model;
        EXPECT_EQ(l[field::Temp2].max, 80.0) << row.model;
        EXPECT_EQ(l[field::Temp2].alarm, row.temp2_alarm) << row.model;
        // The limits column also gives the expected alarm, since the one model without a third
        // sensor is the one that cannot report it.
        EXPECT_EQ(l[field::Temp3].alarm, row.temp3_limits) << row.model;
        EXPECT_EQ(l[field::Temp3].max.has_value(), row.temp3_limits) << row.model;
        EXPECT_EQ(l[field::VBat].min.has_value(), row.standby_limits) << row.model;
        // Temp4 is read from a separate bus address, and no model here gives it a limit or an
        // alarm.
        EXPECT_FALSE(l[field::Temp4].max || l[field::Temp4].alarm) << row.model;
    }
    // A chip of none of the five: no limits are read, nor taken from its bytes.
    Reset_Chip_Flags();
    boot(with_chip(R"({"address": "0x2D", "model": "banked", "vendor_id": "0x1234", "chip_id": "0x56"})"));
    Get_Chip_Info(base, 0x2D);
    pc->record.clear();
    const Sensor_Readout read = Read_Sensors(base, 0x2D);
    // The full 77 cycles lose 19 limit reads in bank 0, 4 each in banks 1 and 2, the 6 cycles of
    // bank 4, the 4 standby limits and the read of 0x5D: 77 - 38 = 39.
    EXPECT_EQ(cycles(pc->record, base).size(), 39u);  // the readings alone
    EXPECT_EQ(Chip_Limits(read), Packet_Limits{});
}

// The oracle's typical register set (tests/qemu/stub_registers.sh) in a
// simulated W83782D: its limits are the figures the kernel's w83781d showed
// for the same registers in the emulated PC (in0_min=1600, fan1_min=750,
// fan3_min=675000, temp2_max_hyst=75500 ...), Temp 01's 8 degrees up.
TEST_F(Chip_Test, TheOraclesRegistersGiveTheDriversLimitsInTheSimulatedChip)
{
    Reset_Chip_Flags();
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D", "banks": {
        "0": {"0x47": "0xB0", "0x28": 150, "0x29": 254, "0x2A": 1,
              "0x2B": 118, "0x2C": 100, "0x2D": 230, "0x2E": 190, "0x2F": 220, "0x30": 190, "0x31": 200, "0x32": 170,
              "0x33": 215, "0x34": 185, "0x35": 230, "0x36": 190, "0x37": 20, "0x38": 0,
              "0x39": 60, "0x3A": 55, "0x3B": 225, "0x3C": 200, "0x3D": 1},
        "1": {"0x55": 80, "0x56": "0x00", "0x53": 75, "0x54": "0x80"},
        "2": {"0x55": 90, "0x56": "0x80", "0x53": 85, "0x54": "0x00"},
        "5": {"0x54": 205, "0x55": 170, "0x56": 207, "0x57": 169}}})"));
    Get_Chip_Info(base, 0x2D);
    const Sensor_Readout read = Read_Sensors(base, 0x2D);
    const Packet_Limits l = Chip_Limits(read);
    // The plain inputs in the driver's millivolts; the others by their own formulas of the same bytes.
    EXPECT_DOUBLE_EQ(*l[field::Volt1].min, 1.600);
    // Plain inputs count in steps of 16 mV: 118 * 0.016 = 1.888, and the minimum of 100 gives
    // 1.600. The maximum sits in the lower register of each pair.
    EXPECT_DOUBLE_EQ(*l[field::Volt1].max, 1.888);
    EXPECT_DOUBLE_EQ(*l[field::Volt2].min, 3.040);
    EXPECT_DOUBLE_EQ(*l[field::Volt3].max, 3.520);
    EXPECT_DOUBLE_EQ(*l[field::Volt4].min, conv::Volt_5V(170));
    EXPECT_DOUBLE_EQ(*l[field::V5SB].max, conv::Volt_5VSB(205));
    EXPECT_DOUBLE_EQ(*l[field::VBat].min, conv::Volt_Bat(169));
    // Fan limits use the divisors in force. 0xB0 in 0x47 means 8 for fan 1 and 4 for fan 2, so
    // 1350000 / (225 * 8) = 750 and 1350000 / (200 * 4) = 1687.5, cut to 1687. Fan 3 has count 1
    // and divisor 2, so 675000.
    for (const auto& [f, rpm] : {std::pair{field::Fan1, 750.0}, {field::Fan2, 1687.0}, {field::Fan3, 675000.0}})
        EXPECT_EQ(l[f].min, rpm) << packet_fields[f].field;
    EXPECT_EQ(l[field::Temp1].max, 68.0);
    EXPECT_EQ(l[field::Temp1].hyst, 63.0);
    EXPECT_EQ(l[field::Temp2].max, 80.0);
    // Bit 7 of the second byte adds half a degree: 75 with 0x80 is 75.5, while the maximum of 80
    // with 0x00 stays 80.0.
    EXPECT_EQ(l[field::Temp2].hyst, 75.5);
    EXPECT_EQ(l[field::Temp3].max, 90.5);
    EXPECT_EQ(l[field::Temp3].hyst, 85.0);
}

// A host that stops answering mid-readout: what was read before the busy
// bound are readings, what came after is 0 from a cycle that never ran.
TEST_F(Chip_Test, ValuesAfterTheBusyBoundAreNoReadings)
{
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D"})"));
    Get_Chip_Info(base, 0x2D);
    SMBus_Begin_Sequence();
    int calls = 0;
    // The readout's first look, three cycles of bank 0, seven voltages: then
    // the host hangs from the read of 0x47 on.
    Set_Process_Messages([&] {
        // The callback runs once at the start of the readout and once for each cycle, so 1 + 3 + 7
        // = 11 calls pass before the twelfth, which belongs to 0x47.
        if (++calls == 12) pc->smbus.stuck_busy = true;
    });
    const Sensor_Readout read = Read_Sensors(base, 0x2D);
    // The same readout is turned into optional numbers and into texts. The numbers leave out what
    // was never read, while the texts still show the 0 behind it.
    const Packet_Values v = Packet_Readings(read);
    const Packet_Data p = Packet_Texts(read, ".");
    // The callback holds references to this test's locals, so it must be removed before they go
    // out of scope.
    Set_Process_Messages(nullptr);
    pc->smbus.stuck_busy = false;
    SMBus_Begin_Sequence();  // the next test's sequences try afresh
    EXPECT_TRUE(v.Volt1 && v.Volt7) << "read before the host hung";
    EXPECT_FALSE(v.Temp1) << "a 0 from an ended cycle published as 8 degrees";
    EXPECT_FALSE(v.Temp2 || v.Temp3 || v.Temp4 || v.Temp5 || v.VBat || v.V5SB || v.Fan1);
    EXPECT_EQ(p.Temp1, "08.0\u00B0C") << "the text stays as the readout makes it";
    EXPECT_EQ(p.VBat, "0.00");
}

TEST_F(Chip_Test, ReadoutOnTheAS99127FSkipsTheBatteryRegister)
{
    boot(with_chip(R"({"address": "0x2D", "model": "AS99127F"})"));
    Get_Chip_Info(base, 0x2D);
    pc->record.clear();
    const Packet_Data p = Get_Packet_Data(base, 0x2D, ".");
    // Edits the W83782D transcript instead of listing a second one. Each length given to replace
    // must match the text searched for, and a text that is not found makes replace throw. The
    // count is 77 - 1 for 0x5D, + 2 for the interrupt status, - 6 for bank 4 and - 5 in bank 5,
    // which is 67.
    std::string expected = readout_cycles;
    // No third divisor bit, no battery input; its alarms in the interrupt
    // status after the limits, no real-time status, no standby limits: 67 cycles.
    expected.replace(expected.find("r4B r5D"), 7, "r4B");
    expected.replace(expected.find("r3D "), 4, "r3D r41 r42 ");
    expected.replace(expected.find("r4E w4E=04 r4E r59 r5A r5B "), 27, "");
    expected.replace(expected.find("w4E=05 r4E r51 r50 r54 r55 r56 r57"), 34, "w4E=05 r4E r50");
    EXPECT_EQ(split(expected).size(), 67u);
    EXPECT_EQ(cycles(pc->record, base), split(expected));
    EXPECT_EQ(p.VBat, "n.p.");
    EXPECT_EQ(p.V5SB, "n.p.");
}

TEST_F(Chip_Test, ReadoutLetsTheWindowRunFirst)
{
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D"})"));
    // 99 means that the callback has not run yet; only its first call stores the record's size. No
    // identification comes before, so 0 shows that messages are handled before the readout touches
    // any port.
    std::size_t accesses_at_first_call = 99;
    Set_Process_Messages([&] {
        if (accesses_at_first_call == 99) accesses_at_first_call = pc->record.size();
    });
    Get_Packet_Data(base, 0x2D, ".");
    Set_Process_Messages(nullptr);
    EXPECT_EQ(accesses_at_first_call, 0u);
}

struct Preset_Readout {
    const char* preset;
    Packet_Data expected;
};
void PrintTo(const Preset_Readout& row, std::ostream* os) { *os << row.preset; }

// Fills the packet in the field order below. The list must hold 17 texts, since the iterator moves
// on without checking for the end; the reserved fields keep their defaults.
Packet_Data packet(std::initializer_list<const char*> v)
{
    auto it = v.begin();
    Packet_Data p;
    for (auto* f : {&p.Volt1, &p.Volt2, &p.Volt3, &p.Volt4, &p.Volt5, &p.Volt6, &p.Volt7, &p.VBat, &p.V5SB, &p.Temp1,
                    &p.Temp2, &p.Temp3, &p.Temp4, &p.Temp5, &p.Fan1, &p.Fan2, &p.Fan3})
        *f = *it++;
    return p;
}

class Readout_Per_Chip : public Chip_Test, public ::testing::WithParamInterface<Preset_Readout> {};

TEST_P(Readout_Per_Chip, HealthyPC)
{
    boot_preset(GetParam().preset);
    // The base comes from the preset's own PC, not from the fixture's constant, so presets with
    // different host controllers can share this test.
    const std::uint16_t found = pc->smbus_base.value();
    Get_Chip_Info(found, 0x2D);
    EXPECT_EQ(Get_Packet_Data(found, 0x2D, "."), GetParam().expected);
}

// Temp 04 and Temp 05 are the chip's own outputs: bank 2's and bank 1's
// temperatures in whole degrees (register 0x4A puts them at 0x48 and 0x49).
INSTANTIATE_TEST_SUITE_P(
    Winbond, Readout_Per_Chip,
    ::testing::Values(
        Preset_Readout{"ich2-still", packet({"1.74", "1.76", "3.30", "5.00", "11.98", "-4.95", "-11.89", "3.01", "5.00",
                                             "45.0°C", "40.5°C", "31.0°C", "31.0°C", "40.0°C", "4500", "4560", "4411"})},
        Preset_Readout{"ich2-w83781d", packet({"1.74", "1.76", "3.30", "5.00", "11.98", "-12.02", "-5.01", "3.01", "5.00",
                                               "45.0°C", "40.5°C", "31.0°C", "31.0°C", "40.0°C", "4500", "4560", "4411"})},
        Preset_Readout{"ich2-w83783s", packet({"1.74", "1.76", "3.30", "5.00", "11.98", "-12.02", "-5.01", "3.01", "5.00",
                                               "45.0°C", "40.5°C", "31.0°C", "31.0°C", "40.0°C", "4500", "4560", "4411"})},
        Preset_Readout{"ich2-w83627hf", packet({"1.74", "1.76", "3.30", "5.00", "11.98", "-12.02", "-5.01", "3.01", "5.00",
                                                "45.0°C", "40.5°C", "31.0°C", "31.0°C", "40.0°C", "4500", "4560", "4411"})},
        Preset_Readout{"piix4-as99127f", packet({"1.74", "1.76", "3.30", "5.00", "11.99", "-5.01", "-12.00", "n.p.", "n.p.",
                                                 "45.0°C", "40.5°C", "31.0°C", "31.0°C", "40.0°C", "4500", "4560", "4411"})},
        Preset_Readout{"ich2-nochip", packet({"0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00",
                                              "08.0°C", "0.0°C", "0.0°C", "0.0°C", "0.0°C", "n.p.", "n.p.", "n.p."})}),
    [](const auto& p) {
        std::string n = p.param.preset;
        // GoogleTest allows only letters, digits and underscores in parameter names, so
        // "ich2-still" becomes "ich2_still".
        for (char& c : n) if (c == '-') c = '_';
        return n;
    });

// Raw register bytes and two outside sensor temperatures on one side, the five expected texts on
// the other. Only bit 7 of a half byte counts, so 0x7F adds nothing to 40.
struct Temp_Row {
    const char* name;
    std::uint8_t temp1, temp2, temp2_half, temp3, temp3_half;
    double lm75_48, lm75_49;
    const char* separator;
    const char* t1, *t2, *t3, *t4, *t5;
};
void PrintTo(const Temp_Row& row, std::ostream* os) { *os << row.name; }

class Temperatures : public Chip_Test, public ::testing::WithParamInterface<Temp_Row> {};

TEST_P(Temperatures, Texts)
{
    const auto& r = GetParam();
    std::ostringstream s;
    // The chip's own temperature outputs are turned off so that the two LM75s answer at 0x48 and
    // 0x49 in its place. The bytes pass through int{} to be written as numbers.
    s << R"({"address": "0x2D", "model": "W83782D", "temp_outputs": false, "banks": {"0": {"0x27": )" << int{r.temp1}
      << R"(}, "1": {"0x50": )" << int{r.temp2} << R"(, "0x51": )" << int{r.temp2_half} << R"(}, "2": {"0x50": )"
      << int{r.temp3} << R"(, "0x51": )" << int{r.temp3_half} << R"(}}}, {"address": "0x48", "model": "LM75", "temperature": )"
      << r.lm75_48 << R"(}, {"address": "0x49", "model": "LM75", "temperature": )" << r.lm75_49 << "}";
    boot(with_chip(s.str()));
    Get_Chip_Info(base, 0x2D);
    const Packet_Data p = Get_Packet_Data(base, 0x2D, r.separator);
    EXPECT_EQ(p.Temp1, r.t1);
    EXPECT_EQ(p.Temp2, r.t2);
    EXPECT_EQ(p.Temp3, r.t3);
    EXPECT_EQ(p.Temp4, r.t4);
    EXPECT_EQ(p.Temp5, r.t5);
}

// The range check is made on the raw byte, before Temp1's 8 degrees are added: 99 still gives
// 107.0, while 100 gives the zero text. Out of range a half degree is dropped too. Temp1's zero
// text has a blank before the degree sign, and the zero texts of Temp1 and Temp2 keep their point
// even when the separator is a comma.
INSTANTIATE_TEST_SUITE_P(
    Winbond, Temperatures,
    ::testing::Values(
        Temp_Row{"Zero", 0, 0, 0, 0, 0, 0, 0, ".", "08.0°C", "0.0°C", "0.0°C", "0.0°C", "0.0°C"},
        Temp_Row{"Typical", 35, 40, 0x80, 40, 0x7F, 36.5, 41, ".", "43.0°C", "40.5°C", "40.0°C", "36.0°C", "41.0°C"},
        Temp_Row{"Ninety", 92, 99, 0x80, 99, 0x80, 99, 99.5, ".", "100.0°C", "99.5°C", "99.5°C", "99.0°C", "99.0°C"},
        Temp_Row{"NinetyNine", 99, 0, 0, 0, 0, 0, 0, ".", "107.0°C", "0.0°C", "0.0°C", "0.0°C", "0.0°C"},
        Temp_Row{"Hundred", 100, 100, 0x80, 100, 0x80, 100, 125, ".", "0.0 °C", "0.0°C", "0.0°C", "0.0°C", "0.0°C"},
        // Below zero the bytes are 0x80 and above: out of range like 100.
        Temp_Row{"Negative", 0x80, 0xFB, 0, 0xFF, 0x80, -5, -0.5, ".", "0.0 °C", "0.0°C", "0.0°C", "0.0°C", "0.0°C"},
        Temp_Row{"CommaOutOfRange", 100, 100, 0, 100, 0, 100, 100, ",", "0.0 °C", "0.0°C", "0,0°C", "0,0°C", "0,0°C"},
        Temp_Row{"CommaInRange", 35, 40, 0x80, 30, 0, 30, 30, ",", "43,0°C", "40,5°C", "30,0°C", "30,0°C", "30,0°C"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Chip_Test, LM75HalfDegreesAreNotAddedFromTemp3)
{
    // Bank 2's half-degree bit is set; the LM75s read whole degrees only.
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D", "temp_outputs": false,
                       "banks": {"2": {"0x50": 30, "0x51": "0x80"}}},
                      {"address": "0x48", "model": "LM75", "temperature": 36.5},
                      {"address": "0x49", "model": "LM75", "temperature": 37})"));
    Get_Chip_Info(base, 0x2D);
    const Packet_Data p = Get_Packet_Data(base, 0x2D, ".");
    // The half degree belongs to Temp3 alone: 30 with bit 7 set gives 30.5, and the LM75 at 36.5
    // shows 36.0.
    EXPECT_EQ(p.Temp3, "30.5°C");
    EXPECT_EQ(p.Temp4, "36.0°C");
    EXPECT_EQ(p.Temp5, "37.0°C");
}

TEST_F(Chip_Test, CommaLocaleVoltagesAndFans)
{
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D", "banks": {"0": {"0x20": 208, "0x47": "0xB0", "0x28": 254, "0x29": 1}}})"));
    Get_Chip_Info(base, 0x2D);
    const Packet_Data p = Get_Packet_Data(base, 0x2D, ",");
    // 208 * 0.016 = 3.328, rounded to two places and written with the given separator.
    EXPECT_EQ(p.Volt1, "3,33");
    EXPECT_EQ(p.Fan1, "664");     // 254 with divisor 8
    EXPECT_EQ(p.Fan2, "337500");  // 1 with divisor 4
    EXPECT_TRUE(p.Reserved1.empty() && p.Reserved5.empty() && p.Reserved9.empty());
}

// The simulated devices, through the bus only.
TEST_F(Chip_Test, SimulatedChipShowsVendorBytesByBitSevenAndBanksItsRegisters)
{
    boot(with_chip(R"({"address": "0x2D", "model": "banked", "vendor_id": "0xABCD", "chip_id": 7,
                       "banks": {"1": {"0x50": 11}, "2": {"0x50": 22}, "5": {"0x50": 55}}})"));
    // Bit 7 picks which half of the vendor id 0x4F shows: 0xAB here, and 0xCD once it is cleared
    // below.
    SMBus_Write_Byte(base, 0x4E, 0x2D, 0x80);
    EXPECT_EQ(SMBus_Read_Byte(base, 0x4F, 0x2D), 0xAB);
    EXPECT_EQ(SMBus_Read_Byte(base, 0x58, 0x2D), 7);
    SMBus_Write_Byte(base, 0x4E, 0x2D, 0x00);
    EXPECT_EQ(SMBus_Read_Byte(base, 0x4F, 0x2D), 0xCD);
    // Register 0x50 has a different value in each bank, so a right answer proves that the write to
    // 0x4E really switched banks.
    for (auto [bank, value] : {std::pair{1, 11}, {2, 22}, {5, 55}}) {
        SMBus_Write_Byte(base, 0x4E, 0x2D, static_cast<std::uint8_t>(bank));
        EXPECT_EQ(SMBus_Read_Byte(base, 0x50, 0x2D), value) << bank;
        EXPECT_EQ(SMBus_Read_Byte(base, 0x4E, 0x2D), bank);
    }
    SMBus_Write_Byte(base, 0x4E, 0x2D, 0xFD);  // reserved bits read back 0
    // Bits 3 to 6 are lost on the way: 0xFD & 0x87 = 0x85.
    EXPECT_EQ(SMBus_Read_Byte(base, 0x4E, 0x2D), 0x85);
}

TEST_F(Chip_Test, SimulatedChipTemperatureOutputsFollowRegister4A)
{
    boot(with_chip(R"({"address": "0x2D", "model": "W83782D", "banks": {"1": {"0x50": 41}, "2": {"0x50": 32}}})"));
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x49), 41);  // temp2 at 0x48 + 1
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x48), 32);  // temp3 at 0x48 + 0
    // The low digit places temp2 and the high digit temp3, each counted from 0x48: 3 gives 0x4B
    // and 2 gives 0x4A. The old address must fall silent after the move.
    SMBus_Write_Byte(base, 0x4A, 0x2D, 0x23);          // temp2 at 0x4B, temp3 at 0x4A
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x4B), 41);
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x4A), 32);
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x48), 0);
    SMBus_Write_Byte(base, 0x4A, 0x2D, 0x88);  // both outputs off
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x48), 0);
    // A read value of 0 could also be a real temperature, so the host's status bit is checked to
    // show that nothing answered.
    EXPECT_EQ(pc->smbus.status & 0x04, 0x04);
}

TEST_F(Chip_Test, SimulatedLM75GivesWholeDegreesInTwosComplement)
{
    struct Row {
        double celsius;
        std::uint8_t byte;
    };
    // Fractions are rounded down, not towards zero: 25.5 gives 25, but -0.5 gives -1, which is
    // 0xFF. Likewise -55 is 256 - 55 = 201, or 0xC9.
    for (const Row r : {Row{25.0, 25}, Row{25.5, 25}, Row{-0.5, 0xFF}, Row{-5.0, 0xFB}, Row{-55.0, 0xC9}, Row{125.0, 125}}) {
        std::ostringstream s;
        s << R"({"address": "0x48", "model": "LM75", "temperature": )" << r.celsius << "}";
        boot(with_chip(s.str()));
        EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x48), r.byte) << r.celsius;
    }
}

TEST_F(Chip_Test, DriftIsSeededAndBoundedAndOffHoldsStill)
{
    // Each call boots a new PC, so the drift starts again from its seed, and then takes 40
    // readouts in a row from that one machine.
    auto readouts = [&](const std::string& preset) {
        boot_preset(preset);
        Get_Chip_Info(base, 0x2D);
        std::vector<Packet_Data> v;
        for (int i = 0; i < 40; ++i) v.push_back(Get_Packet_Data(base, 0x2D, "."));
        return v;
    };
    const auto a = readouts("ich2");
    const auto b = readouts("ich2");
    EXPECT_EQ(a, b);  // same seed, same wander
    bool moved = false;
    for (const auto& p : a) {
        // One change in any of these three texts is enough, because a small drift may vanish in
        // the rounding of a single value.
        moved = moved || p.Volt1 != a[0].Volt1 || p.Fan1 != a[0].Fan1 || p.Temp1 != a[0].Temp1;
        const double vcore = std::stod(p.Volt1);
        // The drifting voltage must stay within 0.04 V of the 1.74 V that the still preset shows.
        EXPECT_GE(vcore, 1.70);
        EXPECT_LE(vcore, 1.78);
    }
    EXPECT_TRUE(moved);
    const auto still = readouts("ich2-still");
    // With drift off, every readout must equal the first in all its fields.
    for (const auto& p : still) EXPECT_EQ(p, still[0]);
}

}  // namespace
