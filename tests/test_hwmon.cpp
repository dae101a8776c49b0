// The monitor chip through the kernel's hwmon drivers: a sysfs tree made as
// w83781d and w83627hf make theirs, from register sets, read back into the
// registers, so that the texts are those of Korvex's own register readout.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/Readout.h"
#include "helper/Pci_Stage.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"
#include "helper/Readings_Source.h"
#include "helper/sensor/hwmon.h"

namespace {

namespace fs = std::filesystem;

// What the drivers' update reads, by Korvex's register names: 0x47 and 0x4B
// give the divisors' low bits, 0x5D their third on the chips that have it.
struct Registers {
    Sensor_Readout r;  // the bytes; its `how` and flags unused
};

struct Kind {
    const char* name;
    const char* driver;
    bool in1, in78, temp3, divisor_bit;  // what the driver has attributes for
};
constexpr Kind w83781d{"w83781d", "w83781d", true, false, true, false};
constexpr Kind w83782d{"w83782d", "w83781d", true, true, true, true};
constexpr Kind w83783s{"w83783s", "w83781d", false, false, false, true};
constexpr Kind as99127f{"as99127f", "w83781d", true, false, true, false};
constexpr Kind w83627hf{"w83627hf", "w83627hf", true, true, true, true};

class Hwmon_Tree : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("korvex-hwmon-" + std::to_string(getpid()));
    void TearDown() override { fs::remove_all(root); }

    static void put(const fs::path& file, long value) { std::ofstream(file) << value << "\n"; }

    // The driver's device with the attributes it would show for `regs`;
    // `subclients`: the dummy devices w83781d registers beside the chip.
    Hwmon_Device make(const Kind& kind, const Registers& regs, std::vector<std::uint8_t> subclients = {0x48, 0x49})
    {
        fs::remove_all(root);
        const bool isa = std::string(kind.driver) == "w83627hf";
        const fs::path dir = isa ? root / "devices/platform/w83627hf.656" : root / "bus/i2c/devices/97-002d";
        fs::create_directories(dir);
        fs::create_directories(root / (isa ? "bus/platform/drivers/w83627hf" : "bus/i2c/drivers/w83781d"));
        fs::create_directory_symlink(root / (isa ? "bus/platform/drivers/w83627hf" : "bus/i2c/drivers/w83781d"), dir / "driver");
        if (isa) fs::create_directory_symlink(dir, root / "bus/platform/drivers/w83627hf/w83627hf.656");
        std::ofstream(dir / "name") << kind.name << "\n";
        const Sensor_Readout& r = regs.r;
        for (int i = 0; i < 7; ++i)
            if (i != 1 || kind.in1) put(dir / ("in" + std::to_string(i) + "_input"), r.in[static_cast<std::size_t>(i)] * 16L);
        if (kind.in78) {
            put(dir / "in7_input", r.v5sb * 16L);
            put(dir / "in8_input", r.vbat * 16L);
        }
        put(dir / "temp1_input", static_cast<std::int8_t>(r.temp1) * 1000L);
        auto lm75 = [](std::uint8_t high, std::uint8_t low) {
            return static_cast<std::int16_t>(high << 8 | low) / 128 * 500L;
        };
        put(dir / "temp2_input", lm75(r.temp2, r.temp2_low));
        if (kind.temp3) put(dir / "temp3_input", lm75(r.temp3, r.temp3_low));
        const unsigned bits[3] = {
            (r.fan_divisors >> 4 & 3u) | (kind.divisor_bit ? (r.vbat_monitor >> 3 & 4u) : 0u),
            (r.fan_divisors >> 6 & 3u) | (kind.divisor_bit ? (r.vbat_monitor >> 4 & 4u) : 0u),
            (r.pin_control >> 6 & 3u) | (kind.divisor_bit ? (r.vbat_monitor >> 5 & 4u) : 0u),
        };
        for (int i = 0; i < 3; ++i) {
            const long div = 1L << bits[i];
            const std::uint8_t c = r.fan[static_cast<std::size_t>(i)];
            const std::string n = "fan" + std::to_string(i + 1);
            put(dir / (n + "_input"), c == 0 ? -1 : c == 255 ? 0 : 1350000 / (c * div));
            put(dir / (n + "_div"), div);
        }
        // The limits as the drivers show them, and `alarms` as they read it.
        const Limit_Registers& l = r.limits;
        for (int i = 0; i < 7; ++i) {
            if (i == 1 && !kind.in1) continue;
            const std::string n = "in" + std::to_string(i);
            put(dir / (n + "_max"), l.in_max[static_cast<std::size_t>(i)] * 16L);
            put(dir / (n + "_min"), l.in_min[static_cast<std::size_t>(i)] * 16L);
        }
        if (kind.in78) {
            put(dir / "in7_max", l.v5sb_max * 16L), put(dir / "in7_min", l.v5sb_min * 16L);
            put(dir / "in8_max", l.vbat_max * 16L), put(dir / "in8_min", l.vbat_min * 16L);
        }
        for (int i = 0; i < 3; ++i) {
            const long div = 1L << bits[i];
            const std::uint8_t c = l.fan_min[static_cast<std::size_t>(i)];
            put(dir / ("fan" + std::to_string(i + 1) + "_min"), c == 0 ? -1 : c == 255 ? 0 : 1350000 / (c * div));
        }
        put(dir / "temp1_max", static_cast<std::int8_t>(l.temp1_over) * 1000L);
        put(dir / "temp1_max_hyst", static_cast<std::int8_t>(l.temp1_hyst) * 1000L);
        put(dir / "temp2_max", lm75(l.temp2_over[0], l.temp2_over[1]));
        put(dir / "temp2_max_hyst", lm75(l.temp2_hyst[0], l.temp2_hyst[1]));
        if (kind.temp3) {
            put(dir / "temp3_max", lm75(l.temp3_over[0], l.temp3_over[1]));
            put(dir / "temp3_max_hyst", lm75(l.temp3_hyst[0], l.temp3_hyst[1]));
        }
        put(dir / "alarms", l.alarms);
        if (!isa)
            for (const std::uint8_t a : subclients) {
                char leaf[16];
                std::snprintf(leaf, sizeof leaf, "97-%04x", a);
                fs::create_directories(root / "bus/i2c/devices" / leaf);
                std::ofstream(root / "bus/i2c/devices" / leaf / "name") << "dummy\n";
            }
        auto d = Hwmon_Device_At(dir.string());
        EXPECT_TRUE(d) << dir;
        return d.value_or(Hwmon_Device{});
    }
};

Registers typical()
{
    Registers g;
    g.r.in = {109, 208, 206, 188, 200, 208, 0};
    g.r.temp1 = 35;
    g.r.fan = {150, 254, 1};
    g.r.fan_divisors = 0xB0;  // fan 1 by 8, fan 2 by 4
    g.r.temp2 = 40, g.r.temp2_low = 0x80;
    g.r.temp3 = 99, g.r.temp3_low = 0x7F;
    g.r.temp4 = 40, g.r.temp5 = 99;  // the outputs are the same sensors
    g.r.v5sb = 188, g.r.vbat = 190;
    Limit_Registers& l = g.r.limits;
    l.in_max = {118, 230, 220, 200, 215, 230, 20};
    l.in_min = {100, 190, 190, 170, 185, 190, 0};
    l.v5sb_max = 205, l.v5sb_min = 170, l.vbat_max = 207, l.vbat_min = 169;
    l.fan_min = {225, 200, 1};
    l.temp1_over = 60, l.temp1_hyst = 55;
    l.temp2_over = {80, 0x00}, l.temp2_hyst = {75, 0x80};
    l.temp3_over = {90, 0x80}, l.temp3_hyst = {85, 0x00};
    l.alarms = 0x2841;  // in0, fan 2 and fan 3, temp3
    return g;
}
Registers edges()
{
    Registers g;
    g.r.in = {0, 255, 1, 254, 0, 255, 128};
    g.r.temp1 = 0x80;  // -128
    g.r.fan = {0, 255, 128};
    g.r.fan_divisors = 0x00;
    g.r.temp2 = 0xFF, g.r.temp2_low = 0x80;  // -0.5
    g.r.temp3 = 100, g.r.temp3_low = 0x00;
    g.r.temp4 = 0xFF, g.r.temp5 = 100;
    g.r.v5sb = 255, g.r.vbat = 0;
    Limit_Registers& l = g.r.limits;
    l.in_max.fill(255);
    l.v5sb_max = l.vbat_max = 255;
    l.fan_min = {0, 255, 128};
    l.temp1_over = 0x80, l.temp1_hyst = 0x7F;  // -128 and 127
    l.temp2_over = {0xFF, 0x80}, l.temp2_hyst = {0x80, 0x00};
    l.temp3_over = {0x7F, 0x80}, l.temp3_hyst = {0x00, 0x00};
    l.alarms = 0x3FFFF;
    return g;
}
Registers zeros() { return {}; }
// Divisors a board's firmware chose: 32, 16 and 128 where the chip has the
// third bit (8, 1 and 8 where it has not).
Registers divisors()
{
    Registers g = typical();
    g.r.fan = {209, 192, 210};
    g.r.fan_divisors = 0x10;
    g.r.pin_control = 0xC0;
    g.r.vbat_monitor = 0xE0;
    return g;
}

// The register readout of the same bytes: what the chip's identification
// would flag, the inputs the driver has no attribute for absent.
Sensor_Readout expected(const Kind& kind, const Registers& regs, const Chip_Flags& flags)
{
    Sensor_Readout r = regs.r;
    r.flags = flags;
    r.limits.read = true;
    r.how.fill(Reading::Read);
    if (!kind.in1) r.how[field::Volt2] = Reading::Absent;
    if (!kind.in78) r.how[field::VBat] = r.how[field::V5SB] = Reading::Absent;
    if (!kind.temp3) r.how[field::Temp3] = r.how[field::Temp5] = Reading::Absent;
    if (std::string(kind.driver) == "w83627hf") r.how[field::Temp4] = r.how[field::Temp5] = Reading::Absent;
    return r;
}

struct Identity_Row {
    Kind kind;
    std::uint16_t vendor;
    std::uint8_t chip;
    const char* chip_name;
    Chip_Flags flags;
};

TEST_F(Hwmon_Tree, EveryNameGivesTheTextsOfTheRegisterReadout)
{
    const Identity_Row rows[] = {
        {w83781d, 0x5CA3, 0x10, "W83781d", {false, Winbond_Model::W83781D, false, Chip_Map::W83781D}},
        {w83782d, 0x5CA3, 0x30, "W83782d", {false, Winbond_Model::W83782D, true, Chip_Map::W83782D}},
        {w83783s, 0x5CA3, 0x40, "W83783d", {false, Winbond_Model::None, true, Chip_Map::W83783S}},
        {as99127f, 0x12C3, 0x30, "AS99127F", {true, Winbond_Model::None, false, Chip_Map::AS99127F}},
        {w83627hf, 0x5CA3, 0x20, "W83627hf", {false, Winbond_Model::None, true, Chip_Map::W83627HF}},
    };
    for (const auto& row : rows) {
        for (const auto& [set, regs] :
             {std::pair{"typical", typical()}, {"edges", edges()}, {"zeros", zeros()}, {"divisors", divisors()}}) {
            const Hwmon_Device d = make(row.kind, regs);
            std::optional<Source_Note> note;
            const Chip_Identity id = Hwmon_Identify(d, &note);
            EXPECT_EQ(id.chip.VendorID, row.vendor) << row.kind.name;
            EXPECT_EQ(id.chip.ChipID, row.chip) << row.kind.name;
            EXPECT_EQ(id.chip.ChipName, row.chip_name) << row.kind.name;
            EXPECT_EQ(id.flags, row.flags) << row.kind.name;
            EXPECT_EQ(!note, std::string(row.kind.name) != "as99127f") << (note ? Note_Line(*note) : "");
            std::vector<Source_Note> notes;
            const Sensor_Readout got = Hwmon_Read(d, id.flags, &notes);
            const Sensor_Readout want = expected(row.kind, regs, row.flags);
            // A large divisor's speed fits several counts, which is said; nothing else is.
            for (const Source_Note& n : notes)
                EXPECT_EQ(n.kind, Source_Note::Kind::Fan_Nearest_Count) << row.kind.name << " " << set << ": " << Note_Line(n);
            for (const char* sep : {".", ","})
                EXPECT_EQ(Packet_Texts(got, sep), Packet_Texts(want, sep)) << row.kind.name << " " << set;
            EXPECT_EQ(Packet_Readings(got), Packet_Readings(want)) << row.kind.name << " " << set;
            // The limits and alarms are the registers' too, each under its fan's divisor.
            const Packet_Limits limits = Chip_Limits(got);
            EXPECT_EQ(limits, Chip_Limits(want)) << row.kind.name << " " << set;
            EXPECT_TRUE(limits[field::Temp1].max) << row.kind.name << " " << set;
            // Each fan is the driver's own speed, whatever its divisor.
            const Packet_Data p = Packet_Texts(got, ".");
            for (const auto& [i, text] : {std::pair{1, p.Fan1}, {2, p.Fan2}, {3, p.Fan3}}) {
                std::ifstream in(fs::path(d.dir) / ("fan" + std::to_string(i) + "_input"));
                long driver = 0;
                in >> driver;
                EXPECT_EQ(text, driver > 0 ? std::to_string(driver) : "n.p.") << row.kind.name << " " << set << " fan " << i;
            }
        }
    }
}

TEST_F(Hwmon_Tree, TheOutputsAreReadOnlyWhereTheDriverHoldsThemAsSubclients)
{
    struct Row {
        std::vector<std::uint8_t> subclients;
        bool temp4, temp5;
    };
    const Row rows[] = {{{0x48, 0x49}, true, true}, {{0x48}, true, false}, {{0x4A, 0x4B}, false, false}, {{}, false, false}};
    for (const auto& row : rows) {
        const Hwmon_Device d = make(w83782d, typical(), row.subclients);
        const Packet_Data p = Packet_Texts(Hwmon_Read(d, {false, Winbond_Model::W83782D}), ".");
        EXPECT_EQ(p.Temp4, row.temp4 ? "40.0\u00B0C" : "n.p.");
        EXPECT_EQ(p.Temp5, row.temp5 ? "99.0\u00B0C" : "n.p.");
    }
}

// Register 0x5D's bit makes divisors of 16 to 128 on the W83782D: the speed
// the driver shows then fits several counts, and the one nearest is taken.
// The driver's divisor goes back into the registers, so the reading is the
// driver's speed.
TEST_F(Hwmon_Tree, ALargeDivisorTakesTheNearestCountAndSaysSoOnce)
{
    Registers g = typical();
    g.r.fan = {253, 100, 2};
    g.r.fan_divisors = 0x50;   // fans 1 and 2: bits 01
    g.r.vbat_monitor = 0x20;   // fan 1's bit 2: divisor 32
    const Hwmon_Device d = make(w83782d, g);
    std::vector<Source_Note> notes;
    const Sensor_Readout r = Hwmon_Read(d, {false, Winbond_Model::W83782D, true}, &notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(Note_Line(notes[0]), "the kernel's driver shows Fan 1 at 166 RPM with a divisor of 32, which more than one count gives: "
                        "the count nearest that speed is used");
    EXPECT_NEAR(r.fan[0], 253, 1) << "1350000 / (c * 32) is 166 for counts 252 to 254";
    EXPECT_EQ(r.fan[1], 100);
    EXPECT_EQ(r.fan_divisors, 0x50);
    EXPECT_EQ(r.vbat_monitor, 0x20);
    const Packet_Data p = Packet_Texts(r, ".");
    EXPECT_EQ(p.Fan1, "166");
    EXPECT_EQ(p.Fan2, "6750");
}

// An unbind, or rmmod of a device made through new_device: the device stays
// in sysfs with its name but loses its driver link. No readout then, and a
// fault that says so; the readings come back with the driver.
TEST_F(Hwmon_Tree, ADriverThatLeavesADeviceInSysfsGivesNoReadout)
{
    const Hwmon_Device d = make(w83782d, typical());
    Hwmon_Source source(d);
    ASSERT_TRUE(source.identify().chip);
    EXPECT_TRUE(source.read().readout);
    fs::remove(fs::path(d.dir) / "driver");
    const Readout_Stage gone = source.read();
    EXPECT_FALSE(gone.readout);
    EXPECT_FALSE(Ran(gone.bus));
    EXPECT_EQ(gone.bus.driver_left, (Driver_Taken{"w83781d", d.dir}));
    EXPECT_EQ(Fault_Names(gone.bus), std::vector<std::string>{"kernel_driver_left"});
    fs::create_directory_symlink(root / "bus/i2c/drivers/w83781d", fs::path(d.dir) / "driver");
    const Readout_Stage back = source.read();
    ASSERT_TRUE(back.readout);
    EXPECT_EQ(Packet_Texts(*back.readout, ".").Volt1, "1.74");
}

// The driver unbound while a readout reads its attributes: the kernel takes
// the driver link away, then the attributes. Here the readout is held at
// fan 1's attribute (a FIFO) while the test unbinds: the voltages were read,
// the fans and the rest are gone. That is no readout, not one with "n.p."s.
TEST_F(Hwmon_Tree, ADriverThatLeavesDuringAReadoutGivesNoReadout)
{
    const Hwmon_Device d = make(w83782d, typical());
    Hwmon_Source source(d);
    ASSERT_TRUE(source.identify().chip);
    const fs::path dir = d.dir;
    fs::remove(dir / "fan1_input");
    ASSERT_EQ(mkfifo((dir / "fan1_input").c_str(), 0600), 0);
    std::thread unbind([&] {
        // The FIFO opens for writing once the readout has opened it for
        // reading (and waits there); tried for a generous bound, so that a
        // readout that never reads fan 1 fails the test, never hangs it.
        int fifo = -1;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             fifo < 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            fifo = ::open((dir / "fan1_input").c_str(), O_WRONLY | O_NONBLOCK);
        fs::remove(dir / "driver");
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "name" && entry.path().filename() != "fan1_input") fs::remove(entry.path());
        if (fifo >= 0) ::close(fifo);  // unwritten: fan 1's read ends empty
    });
    const Readout_Stage during = source.read();
    unbind.join();
    EXPECT_FALSE(during.readout) << "values half read were given as a readout";
    EXPECT_EQ(during.bus.driver_left, (Driver_Taken{"w83781d", d.dir}));
    EXPECT_EQ(Fault_Names(during.bus), std::vector<std::string>{"kernel_driver_left"});
}

// Through the session's source a fan's line is said once, however its speed
// drifts (a fan at a large divisor gave a new line at every new speed).
TEST_F(Hwmon_Tree, AFansLinesAreSaidOnceWhileItsSpeedDrifts)
{
    Registers g = typical();
    g.r.fan_divisors = 0x50;
    g.r.vbat_monitor = 0x20;  // fan 1's third bit: divisor 32
    g.r.fan = {253, 100, 2};
    Hwmon_Source source(make(w83782d, g));  // the same directory at every make
    source.identify();
    Note_Teller teller;  // the front end's
    std::size_t said = 0, noted = 0;
    for (const std::uint8_t count : {253, 240, 200, 180}) {
        g.r.fan = {count, 100, 2};
        make(w83782d, g);
        const auto notes = source.read().notes;
        noted += notes.size();
        said += teller.update(notes).size();
    }
    EXPECT_GT(noted, 1u) << "the source notes it with each readout it holds for, as data";
    EXPECT_EQ(said, 1u) << "the nearest-count line, once";
}

// w83627hf also drives the W83627THF, W83637HF and W83697HF, whose registers
// are not the monitor chip's: only a device it names w83627hf is taken.
TEST_F(Hwmon_Tree, OnlyAW83627HFOfTheIsaDriverIsTakenForTheChip)
{
    const Hwmon_Device d = make(w83627hf, typical());
    ASSERT_TRUE(Find_Isa_Hwmon_Chip(root.string()));
    for (const char* other : {"w83697hf", "w83627thf", "w83637hf"}) {
        std::ofstream(fs::path(d.dir) / "name") << other << "\n";
        EXPECT_FALSE(Find_Isa_Hwmon_Chip(root.string())) << other << " was taken for the monitor chip";
    }
}

TEST_F(Hwmon_Tree, ADriverThatLetsGoOfTheChipLeavesNothingButALine)
{
    const Hwmon_Device d = make(w83782d, typical());
    fs::remove_all(root);
    std::vector<Source_Note> notes;
    const Sensor_Readout r = Hwmon_Read(d, {false, Winbond_Model::W83782D}, &notes);
    EXPECT_EQ(Packet_Texts(r, ".").Volt1, "n.p.");
    EXPECT_EQ(Packet_Readings(r), Packet_Values{});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(Note_Line(notes[0]).starts_with("the kernel's driver w83781d no longer holds the monitor chip")) << Note_Line(notes[0]);
}

// A PIIX4 with its kernel driver and adapter, and the hwmon driver's device
// on that adapter (or a W83627HF's on the platform bus).
class Hwmon_Choice : public Hwmon_Tree {
protected:
    void controller(bool driver)
    {
        const fs::path dev = root / "bus/pci/devices/0000:00:07.3";
        fs::create_directories(dev / "i2c-97");
        std::ofstream(dev / "i2c-97/name") << "SMBus PIIX4 adapter at 0700\n";
        std::string config(64, '\0');
        config[0] = '\x86', config[1] = '\x80', config[2] = '\x13', config[3] = '\x71';
        std::ofstream(dev / "config", std::ios::binary) << config;
        if (!driver) return;
        fs::create_directories(root / "bus/pci/drivers/piix4_smbus");
        fs::create_directory_symlink(root / "bus/pci/drivers/piix4_smbus", dev / "driver");
    }
};

TEST_F(Hwmon_Choice, AutoAndHwmonTakeTheDriverWhereItHoldsTheChipTheBusModesDoNot)
{
    struct Row {
        const char* name;
        Kind kind;
        bool controller_driver;
        Bus_Mode mode;
        bool hwmon;
        const char* error_starts;
    };
    const Row rows[] = {
        {"auto_w83781d", w83782d, true, Bus_Mode::Auto, true, ""},
        {"hwmon_w83781d", w83782d, true, Bus_Mode::Hwmon, true, ""},
        {"auto_w83627hf_on_the_ports", w83627hf, false, Bus_Mode::Auto, true, ""},
        {"ports_w83627hf", w83627hf, false, Bus_Mode::Ports, false,
         "the kernel's driver w83627hf holds the monitor chip through its ISA ports"},
        {"kernel_w83627hf", w83627hf, true, Bus_Mode::Kernel, false,
         "the kernel's driver w83627hf holds the monitor chip through its ISA ports"},
    };
    for (const auto& row : rows) {
        make(row.kind, typical());
        controller(row.controller_driver);
        const Bus_Choice c = Choose_Bus(row.mode, root.string(), "korvex-cli");
        EXPECT_EQ(c.hwmon.has_value(), row.hwmon) << row.name;
        EXPECT_TRUE(c.error.starts_with(row.error_starts)) << row.name << ": " << c.error;
        if (!row.hwmon) continue;
        EXPECT_FALSE(c.adapter) << row.name << ": no /dev/i2c-N is needed, and none is opened";
        EXPECT_TRUE(c.backend) << row.name << ": the walk of the kernel's view";
        EXPECT_TRUE(c.note.starts_with("the kernel's driver " + std::string(row.kind.driver) +
                                       " holds the monitor chip, which it names " + row.kind.name + ": ")) << c.note;
    }
}

TEST_F(Hwmon_Choice, HwmonWithoutADriverSaysWhatToLoad)
{
    fs::create_directories(root);
    controller(true);
    const Bus_Choice c = Choose_Bus(Bus_Mode::Hwmon, root.string(), "korvex-cli");
    EXPECT_FALSE(c.backend);
    EXPECT_EQ(c.error, "no kernel hwmon driver holds the monitor chip (w83781d on the SMBus at 0x2D, or w83627hf): load it "
                       "with sudo modprobe w83781d (sensors-detect finds which), or use --bus=auto");
}

}  // namespace
