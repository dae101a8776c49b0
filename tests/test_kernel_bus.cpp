// The SMBus shared with the kernel: identification from a sysfs tree, the
// choice of the way to the bus, and readouts through a kernel adapter that
// answers timeouts, silence and EBUSY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "Fake_Adapter.h"
#include "Lock_Holder.h"
#include "Sim_Fixture.h"
#include "helper/Pci_Stage.h"
#include "helper/Readings_Source.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/bus/Process_Messages.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree of the test's own: PCI devices with their config bytes, the
// driver bound to each and the i2c adapters under them.
class Sysfs_Tree : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("korvex-sysfs-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(root / "bus/pci/devices"); }
    void TearDown() override { fs::remove_all(root); }

    // `readable`: how many bytes of the 256 this user may read (64 without root).
    fs::path device(const char* name, std::map<std::uint8_t, std::uint32_t> config, std::size_t readable = 256)
    {
        const fs::path dir = root / "bus/pci/devices" / name;
        fs::create_directories(dir);
        std::string bytes(256, '\0');
        for (const auto& [reg, value] : config)
            for (int i = 0; i < 4; ++i) bytes[reg + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
        std::ofstream(dir / "config", std::ios::binary) << bytes.substr(0, readable);
        return dir;
    }
    // A PIIX4 at 0000:00:07.3 with its SMBus at 0x0700, and the record the walk makes of it.
    fs::path piix4_at_7_3() { return device("0000:00:07.3", {{0x00, 0x71138086}, {0x08, 0x06800002}, {0x90, 0x00000701}}); }
    static PCI_Info controller_at_7_3()
    {
        PCI_Info c;
        c.Device = 7;
        c.Func = 3;
        return c;
    }
    void bind(const fs::path& dir, const char* driver)
    {
        fs::create_directories(root / "bus/pci/drivers" / driver);
        fs::create_directory_symlink(root / "bus/pci/drivers" / driver, dir / "driver");
    }
    void adapter(const fs::path& dir, int number, const char* name)
    {
        const fs::path a = dir / ("i2c-" + std::to_string(number));
        fs::create_directories(a);
        std::ofstream(a / "name") << name << "\n";
    }
    PCI_Info walk(std::vector<std::string>* log = nullptr)
    {
        Sysfs_Config_Backend view(root.string());
        Port_Backend_Scope scope(&view);
        Reset_PCI_State();
        const PCI_Info found = Run_PCI_Stage([&](std::string_view l) {
            if (log) log->emplace_back(l);
        });
        Reset_PCI_State();
        return found;
    }
};

TEST_F(Sysfs_Tree, TheWalkRunsOverTheKernelsViewWithTheSameRecordAndLines)
{
    device("0000:00:00.0", {{0x00, 0x11308086}});
    device("0000:00:1f.3", {{0x00, 0x24438086}, {0x08, 0x0C050002}, {0x20, 0x0000E80F}});
    std::vector<std::string> log;
    const PCI_Info found = walk(&log);
    EXPECT_EQ(found.DeviceName, "82801BA/ICH2");
    EXPECT_EQ(found.SMBusAddress, 0xE800);
    EXPECT_EQ(found.Revision, 2);
    EXPECT_EQ(found.Device, 31);
    EXPECT_EQ(found.Func, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"Scan PCI ...", "Scan PCI ended ..."}));
}

TEST_F(Sysfs_Tree, APiix4sBaseComesFromItsAdapterWhereTheRegisterIsNotReadable)
{
    const auto dir = device("0000:00:07.3", {{0x00, 0x71138086}, {0x08, 0x06800002}}, 64);
    adapter(dir, 0, "SMBus PIIX4 adapter at 0700");
    const PCI_Info found = walk();
    EXPECT_EQ(found.DeviceName, "82371AB/EB (PIIX4)");
    EXPECT_EQ(found.SMBusAddress, 0x0700);
    EXPECT_EQ(found.Revision, 2);
    // Without an adapter the base is not to be had: the controller counts as not found.
    fs::remove_all(dir / "i2c-0");
    std::vector<std::string> log;
    EXPECT_EQ(walk(&log).SMBusAddress, 0);
    EXPECT_EQ(log.back(), "STOP program !!!");
}

TEST_F(Sysfs_Tree, OfSeveralAdaptersTheLowestNumberedIsTheControllers)
{
    const auto dir = device("0000:00:07.3", {{0x00, 0x71138086}, {0x08, 0x06800002}}, 64);
    adapter(dir, 5, "SMBus PIIX4 adapter port 2 at 0b20");
    adapter(dir, 2, "SMBus PIIX4 adapter at 0700");
    adapter(dir, 10, "SMBus PIIX4 adapter port 1 at 0c00");
    PCI_Info where;
    where.Device = 7;
    where.Func = 3;
    const Kernel_Adapter a = Find_Adapter(root.string(), where);
    EXPECT_EQ(a.number, 2);
    EXPECT_EQ(a.name, "SMBus PIIX4 adapter at 0700");
    EXPECT_EQ(walk().SMBusAddress, 0x0700);
}

// A base the firmware left among the legacy devices is no SMBus host: a
// PIIX4 at 0x0070 would have the tool drive the CMOS clock.
TEST_F(Sysfs_Tree, ABaseBelow0x100IsTreatedAsNoController)
{
    device("0000:00:07.3", {{0x00, 0x71138086}, {0x08, 0x06800002}, {0x90, 0x00000071}});
    std::vector<std::string> log;
    EXPECT_EQ(walk(&log).SMBusAddress, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"Scan PCI ...",
                                             "The SMBus base 0x0070 of the 82371AB/EB (PIIX4) lies among the PC's legacy "
                                             "devices (below 0x0100): the controller is not used",
                                             "PCI chip not found or unknow !!!", "STOP program !!!"}));
    device("0000:00:07.3", {{0x00, 0x71138086}, {0x08, 0x06800002}, {0x90, 0x00000101}});
    EXPECT_EQ(walk().SMBusAddress, 0x0100) << "the lowest base allowed";
}

// The ports path learns the base from the kernel alone: where it shows a
// user neither register 0x90 nor an adapter, the run says so and which
// privilege the kernel asks for, and no port is asked for.
TEST_F(Sysfs_Tree, APiix4BaseTheKernelHidesIsSaidNotGuessed)
{
    device("0000:00:07.3", {{0x00, 0x71138086}, {0x08, 0x06800002}}, 64);
    const Bus_Choice c = Choose_Bus(Bus_Mode::Ports, root.string(), "korvex-cli");
    EXPECT_FALSE(c.backend);
    EXPECT_EQ(c.error, "the kernel shows the PIIX4's SMBus base (register 0x90 of 0000:00:07.3) only to root or a program given "
                       "CAP_SYS_ADMIN, and no driver names it: run as root, grant the capabilities once with: setcap "
                       "cap_sys_rawio,cap_sys_admin+ep korvex-cli, or let the kernel drive the controller: sudo modprobe "
                       "i2c-piix4 i2c-dev");
}

// `resource` lines as the kernel prints them: start, end, flags (0x101: I/O).
void resources(const fs::path& dir, const std::vector<std::string>& lines)
{
    std::ofstream out(dir / "resource");
    for (const auto& l : lines) out << l << "\n";
}
const std::string no_range = "0x0000000000000000 0x0000000000000000 0x0000000000000000";

struct Conflict_Row {
    const char* name;
    std::vector<std::string> controller, other;  // their `resource` lines
    const char* refused;                         // "" when the base is driven
};
void PrintTo(const Conflict_Row& r, std::ostream* os) { *os << r.name; }
class Base_Conflicts : public Sysfs_Tree, public ::testing::WithParamInterface<Conflict_Row> {};

// A base that the kernel shows belonging to another device is never driven:
// SMBus cycles there would land in that device's registers.
TEST_P(Base_Conflicts, AreRefusedBeforeAnyPort)
{
    const auto ich = device("0000:00:1f.3", {{0x00, 0x24438086}, {0x08, 0x0C050002}, {0x20, 0x0000E801}});
    const auto ide = device("0000:00:1f.1", {{0x00, 0x244B8086}});
    resources(ich, GetParam().controller);
    resources(ide, GetParam().other);
    Reset_PCI_State();
    const Bus_Choice c = Choose_Bus(Bus_Mode::Ports, root.string(), "korvex-cli");
    const std::string refused = GetParam().refused;
    EXPECT_EQ(c.base_refused, refused);
    if (refused.empty()) return;  // the ports themselves need privilege this test does not have
    ASSERT_TRUE(c.backend);
    Port_Backend_Scope scope(c.backend.get());
    Reset_PCI_State();
    std::vector<std::string> log;
    EXPECT_EQ(Run_PCI_Stage([&](std::string_view l) { log.emplace_back(l); }, c.base_refused).SMBusAddress, 0);
    Reset_PCI_State();
    EXPECT_EQ(log, (std::vector<std::string>{"Scan PCI ...", refused, "PCI chip not found or unknow !!!", "STOP program !!!"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Base_Conflicts,
    ::testing::Values(
        Conflict_Row{"in_the_ide_bus_masters_range",
                     {no_range, no_range, no_range, no_range, no_range},
                     {no_range, no_range, no_range, no_range, "0x000000000000e800 0x000000000000e80f 0x0000000000040101"},
                     "the SMBus base 0xE800 of the 82801BA/ICH2 at 0000:00:1f.3 lies in the I/O range 0xE800-0xE80F of the PCI "
                     "device 0000:00:1f.1: the controller is not used"},
        Conflict_Row{"a_range_that_ends_inside_the_block",
                     {},
                     {"0x000000000000e7f0 0x000000000000e800 0x0000000000000101"},
                     "the SMBus base 0xE800 of the 82801BA/ICH2 at 0000:00:1f.3 lies in the I/O range 0xE7F0-0xE800 of the PCI "
                     "device 0000:00:1f.1: the controller is not used"},
        Conflict_Row{"its_own_bar_elsewhere",
                     {no_range, no_range, no_range, no_range, "0x000000000000d000 0x000000000000d00f 0x0000000000040101"},
                     {},
                     "the SMBus base 0xE800 of the 82801BA/ICH2 at 0000:00:1f.3 is not where the kernel placed that register's "
                     "range (0xD000-0xD00F): the controller is not used"},
        Conflict_Row{"a_memory_range_at_the_same_numbers",
                     {},
                     {"0x000000000000e800 0x000000000000e80f 0x0000000000040200"},
                     ""},
        Conflict_Row{"the_neighbours_range_just_below",
                     {no_range, no_range, no_range, no_range, "0x000000000000e800 0x000000000000e80f 0x0000000000040101"},
                     {"0x000000000000e7f0 0x000000000000e7ff 0x0000000000000101"},
                     ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sysfs_Tree, TheFirstControllerWithABaseWins)
{
    device("0000:00:1f.3", {{0x00, 0x24438086}, {0x20, 0x0000E801}});
    device("0000:01:05.3", {{0x00, 0x24138086}, {0x20, 0x0000D001}});
    EXPECT_EQ(walk().SMBusAddress, 0xE800);
}

struct Choice_Row {
    const char* name;
    Bus_Mode mode;
    bool driver;
    const char* error_starts;
};
void PrintTo(const Choice_Row& r, std::ostream* os) { *os << r.name; }
class Bus_Choices : public Sysfs_Tree, public ::testing::WithParamInterface<Choice_Row> {};

// Never a second master beside a kernel driver; each refusal says what mends it.
TEST_P(Bus_Choices, RefuseInOneLine)
{
    const auto dir = device("0000:00:07.3", {{0x00, 0x71138086}}, 64);
    adapter(dir, 97, "SMBus PIIX4 adapter at 0700");
    if (GetParam().driver) bind(dir, "piix4_smbus");
    const Bus_Choice c = Choose_Bus(GetParam().mode, root.string(), "korvex-cli");
    EXPECT_FALSE(c.adapter);
    EXPECT_FALSE(c.backend && GetParam().driver) << "ports beside a kernel driver";
    EXPECT_TRUE(c.error.starts_with(GetParam().error_starts)) << c.error;
    EXPECT_EQ(c.error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Bus_Choices,
    ::testing::Values(
        Choice_Row{"ports_beside_a_driver", Bus_Mode::Ports, true,
                   "the kernel driver piix4_smbus owns the SMBus controller at 0000:00:07.3: --bus=ports would drive it behind the "
                   "driver's back. Use --bus=auto, or unload the driver first: sudo modprobe -r i2c-piix4"},
        Choice_Row{"kernel_without_a_driver", Bus_Mode::Kernel, false,
                   "no kernel driver owns the SMBus controller at 0000:00:07.3: load it"},
        Choice_Row{"auto_without_i2c_dev", Bus_Mode::Auto, true,
                   "the kernel driver piix4_smbus owns the SMBus controller, and /dev/i2c-97 does not exist: the module i2c-dev is "
                   "not loaded; load it with: sudo modprobe i2c-dev"},
        Choice_Row{"kernel_without_i2c_dev", Bus_Mode::Kernel, true,
                   "the kernel driver piix4_smbus owns the SMBus controller, and /dev/i2c-97"}),
    [](const auto& p) { return std::string(p.param.name); });

// A machine whose kernel lists its PCI devices, none of them a known
// controller: every mode says so plainly and walks the kernel's view, which
// ends in the not-found lines (exit 1), with no port asked for.
TEST_F(Sysfs_Tree, NoKnownControllerIsSaidPlainlyInEveryMode)
{
    device("0000:00:00.0", {{0x00, 0x29c08086}});
    device("0000:00:1f.3", {{0x00, 0x29308086}});  // an ICH9's SMBus: not one of the four
    for (const Bus_Mode mode : {Bus_Mode::Auto, Bus_Mode::Ports, Bus_Mode::Kernel}) {
        const Bus_Choice c = Choose_Bus(mode, root.string(), "korvex-cli");
        EXPECT_EQ(c.error, "");
        ASSERT_TRUE(c.backend);
        EXPECT_FALSE(c.adapter);
        EXPECT_EQ(c.note, "this machine has none of the four SMBus controllers Korvex knows (Intel PIIX4, ICH, ICH0, ICH2), "
                          "so Korvex cannot read its sensors; --simulate shows the program on a simulated PC");
        Port_Backend_Scope scope(c.backend.get());
        Reset_PCI_State();
        std::vector<std::string> log;
        EXPECT_EQ(Run_PCI_Stage([&](std::string_view l) { log.emplace_back(l); }).SMBusAddress, 0);
        Reset_PCI_State();
        EXPECT_EQ(log.back(), "STOP program !!!");
    }
}

// A port backend that records what is given back, and nothing else.
struct Give_Back_Recorder final : public Port_Backend {
    std::uint8_t in8(std::uint16_t) override { return 0; }
    void out8(std::uint16_t, std::uint8_t) override {}
    void out16(std::uint16_t, std::uint16_t) override {}
    std::uint32_t in32(std::uint16_t) override { return 0; }
    void out32(std::uint16_t, std::uint32_t) override {}
    void give_back(std::uint16_t first, unsigned count) override { given_back.emplace_back(first, count); }
    std::vector<std::pair<std::uint16_t, unsigned>> given_back;
};

// udev or an administrator loads the controller's driver while the program
// runs on its ports: from the next sequence on, the ports are the driver's.
TEST_F(Sysfs_Tree, ADriverThatBindsLaterTakesThePortsForGood)
{
    const auto dir = piix4_at_7_3();
    Give_Back_Recorder ports;
    Port_Backend_Scope scope(&ports);
    Sequence_Runner session({}, std::chrono::milliseconds(0));
    session.leave_ports_when_bound(root.string(), controller_at_7_3());
    int ran = 0;
    EXPECT_TRUE(proto::Ran(session.run(0x0700, [&] { ++ran; })));
    bind(dir, "piix4_smbus");
    for (int i = 0; i < 2; ++i) {
        const proto::Bus_Outcome o = session.run(0x0700, [&] { ++ran; });
        EXPECT_FALSE(proto::Ran(o));
        EXPECT_EQ(o.driver_bound, (Driver_Taken{"piix4_smbus", "0000:00:07.3"}));
        EXPECT_EQ(Unrun_Line(o), "the kernel driver piix4_smbus has taken the SMBus controller at 0000:00:07.3, so Korvex "
                                 "leaves its ports for good; start it again to read through the kernel's adapter");
        EXPECT_EQ(proto::Fault_Names(o), std::vector<std::string>{"kernel_driver_bound"});
    }
    EXPECT_EQ(ran, 1);
    fs::remove(dir / "driver");  // unbound again: the ports stay given back
    EXPECT_FALSE(proto::Ran(session.run(0x0700, [&] { ++ran; })));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ports.given_back, (std::vector<std::pair<std::uint16_t, unsigned>>{{0x0700, 8}}));
}

// The driver is looked for under the machine's lock, after its wait: one
// that binds while another program holds the lock is seen before any cycle,
// and the lock is let go at once, not kept by a runner that will never run.
TEST_F(Sysfs_Tree, ADriverThatBindsDuringTheLockWaitIsSeenUnderTheLockWhichGoes)
{
    const auto dir = piix4_at_7_3();
    const fs::path locks = root / "locks";
    fs::create_directories(locks);
    Give_Back_Recorder ports;
    Port_Backend_Scope scope(&ports);
    Sequence_Runner session(locks.string(), std::chrono::minutes(2));
    session.leave_ports_when_bound(root.string(), controller_at_7_3());
    int ran = 0;
    ASSERT_TRUE(proto::Ran(session.run(0x0700, [&] { ++ran; })));
    Lock_Holder holder((locks / "Access_SMBUS.HTP.Method").string());
    ASSERT_TRUE(holder.holding());
    // The runner's wait lets messages through: the first is the moment it
    // waits, and the driver binds and the other program lets go then.
    bool bound = false;
    Set_Process_Messages([&] {
        if (std::exchange(bound, true)) return;
        bind(dir, "piix4_smbus");
        holder.release();
    });
    const proto::Bus_Outcome o = session.run(0x0700, [&] { ++ran; });
    Set_Process_Messages(nullptr);
    EXPECT_TRUE(bound) << "the runner did not wait for the lock";
    EXPECT_EQ(o.driver_bound, (Driver_Taken{"piix4_smbus", "0000:00:07.3"}));
    EXPECT_EQ(ran, 1) << "a sequence ran after the driver had bound";
    Named_Lock other(named_lock::smbus_name, locks.string());
    EXPECT_EQ(other.wait(std::chrono::milliseconds(0)), Lock_Wait::Taken) << "the runner kept the lock";
}

// A driver that binds while a sequence runs may have driven the host beside
// it: that sequence is no reading either, and the ports go at once.
TEST_F(Sysfs_Tree, ASequenceADriverBindsIntoIsNoReading)
{
    const auto dir = piix4_at_7_3();
    Give_Back_Recorder ports;
    Port_Backend_Scope scope(&ports);
    Sequence_Runner session({}, std::chrono::milliseconds(0));
    session.leave_ports_when_bound(root.string(), controller_at_7_3());
    int ran = 0;
    const proto::Bus_Outcome o = session.run(0x0700, [&] {
        ++ran;
        bind(dir, "piix4_smbus");  // udev, halfway through the readout
    });
    EXPECT_FALSE(proto::Ran(o));
    EXPECT_EQ(o.driver_bound, (Driver_Taken{"piix4_smbus", "0000:00:07.3"}));
    EXPECT_EQ(ports.given_back, (std::vector<std::pair<std::uint16_t, unsigned>>{{0x0700, 8}}));
    EXPECT_FALSE(proto::Ran(session.run(0x0700, [&] { ++ran; })));
    EXPECT_EQ(ran, 1);
}

// A claimed device's line says what frees it: the driver bound to it, or,
// for a hwmon driver's "dummy" subclient, the driver that holds the chip.
TEST_F(Sysfs_Tree, AClaimedDevicesLineNamesWhatFreesIt)
{
    auto i2c_device = [&](const char* name, const char* driver) {
        const fs::path dir = root / "bus/i2c/devices" / name;
        fs::create_directories(dir);
        fs::create_directories(root / "bus/i2c/drivers" / driver);
        fs::create_directory_symlink(root / "bus/i2c/drivers" / driver, dir / "driver");
    };
    i2c_device("3-0048", "lm75");
    EXPECT_EQ(Claimed_Line(Claimed_By(root.string(), 3, 0x48)),
              "the kernel driver lm75 drives the device at 0x48 on i2c-3, so Korvex leaves it alone: `sensors` shows its "
              "readings. To read it with Korvex instead: echo 3-0048 | sudo tee /sys/bus/i2c/drivers/lm75/unbind");
    i2c_device("3-002d", "w83781d");
    i2c_device("3-0049", "dummy");
    EXPECT_EQ(Claimed_Line(Claimed_By(root.string(), 3, 0x49)),
              "the kernel driver w83781d holds the device at 0x49 on i2c-3 with the monitor chip at 0x2D, so Korvex leaves it "
              "alone: `sensors` shows its readings. To read them with Korvex instead, unbind that driver from the chip: echo "
              "3-002d | sudo tee /sys/bus/i2c/drivers/w83781d/unbind");
}

class Kernel_Readout : public Sim_Test {
protected:
    Kernel_Readout()
    {
        Install_Smbus_Adapter(&fake);
        Reset_Chip_Flags();
        auto& chip = fake.devices[winbond::chip_address];
        chip.fill(0);
        chip[winbond::reg_vcore_a] = 109;  // 1.74 V
        chip[winbond::reg_fan_divisor] = 0x50;
        chip[winbond::reg_fan1] = 150;
        fake.banked[0][winbond::reg_chip_id] = 0x30;
        fake.devices[winbond::temp4_address].fill(31);
        fake.devices[winbond::temp5_address].fill(40);
    }
    ~Kernel_Readout() override { Install_Smbus_Adapter(nullptr); }
    Fake_Adapter fake;
};

TEST_F(Kernel_Readout, TheSameRegistersInTheSameOrderAndNoPortTouched)
{
    fake.devices[winbond::chip_address][winbond::reg_vendor_id] = 0xA3;
    Sequence_Runner session("", std::chrono::milliseconds(100));  // no machine lock: the simulated PC is no bus of the machine
    Packet_Data p;
    const auto outcome = session.run(0x0700, [&] { p = Get_Packet_Data(0x0700, winbond::chip_address, "."); });
    EXPECT_EQ(p.Volt1, "1.74");
    EXPECT_EQ(p.Temp4, "31.0\u00B0C");
    EXPECT_EQ(p.Temp5, "40.0\u00B0C");
    EXPECT_TRUE(proto::Ran(outcome));
    EXPECT_EQ(proto::Fault_Names(outcome), std::vector<std::string>{});
    EXPECT_TRUE(outcome.no_answer.empty() && outcome.claimed.empty() && !outcome.port_fault);
    EXPECT_TRUE(pc.record.empty()) << "a port was touched";
    EXPECT_EQ(fake.closes, 1) << "the device node was kept open past the sequence";
    // 21 reads (0x4B too; no 0x5D on a chip without a third divisor bit) and
    // the six bank switches' 18 cycles, as on the ports.
    EXPECT_EQ(fake.transfers.size(), 39u);
    EXPECT_EQ(fake.transfers.front().second, winbond::reg_bank_select);
}

// An identification is said to be an unknown chip's only from bytes that
// were read: a kernel client holding 0x2D leaves none (its zeros are not
// vendor 0x0000), and a chip that answers is named by its register as read.
TEST_F(Kernel_Readout, AnUnknownChipIsSaidOnlyFromBytesThatWereRead)
{
    struct Row {
        const char* name;
        bool claimed;
        std::uint8_t chip_register;
        bool unknown;
    };
    const Row rows[] = {{"held by a kernel client", true, 0xFF, false}, {"answering, identifier 0xFF", false, 0xFF, true}};
    for (const auto& row : rows) {
        Reset_Chip_Flags();
        fake.claimed.clear();
        if (row.claimed) fake.claimed.insert(winbond::chip_address);
        fake.banked[0][winbond::reg_chip_id] = row.chip_register;
        Sequence_Runner session("", std::chrono::milliseconds(100));
        Register_Source source(session, 0x0700);
        const Chip_Stage s = source.identify();
        EXPECT_EQ(s.unknown, row.unknown) << row.name;
        const auto unknown = std::find_if(s.notes.begin(), s.notes.end(),
                                          [](const Source_Note& n) { return n.kind == Source_Note::Kind::Unknown_Chip; });
        ASSERT_EQ(unknown != s.notes.end(), row.unknown) << row.name;
        if (row.unknown) EXPECT_NE(Note_Line(*unknown).find("chip 0xFF)"), std::string::npos) << Note_Line(*unknown);
    }
}

TEST_F(Kernel_Readout, TimeoutsSilenceAndClaimedDevicesMapToTheOutcome)
{
    fake.claimed = {winbond::temp4_address};
    fake.devices.erase(winbond::temp5_address);
    Sequence_Runner session("", std::chrono::milliseconds(100));  // no machine lock: the simulated PC is no bus of the machine
    Packet_Data p;
    auto outcome = session.run(0x0700, [&] { p = Get_Packet_Data(0x0700, winbond::chip_address, "."); });
    EXPECT_EQ(Claimed_Addresses(outcome), std::vector<std::uint8_t>{0x48});
    EXPECT_EQ(outcome.no_answer, std::vector<std::uint8_t>{0x49});
    EXPECT_FALSE(outcome.host_stuck);
    for (const auto& [slave, command] : fake.transfers) EXPECT_NE(slave, 0x48) << "a claimed device was read";
    EXPECT_EQ(p.Temp4, "0.0\u00B0C");

    fake.timing_out = {winbond::chip_address};
    fake.transfers.clear();
    outcome = session.run(0x0700, [&] { p = Get_Packet_Data(0x0700, winbond::chip_address, "."); });
    EXPECT_TRUE(outcome.host_stuck);
    EXPECT_EQ(p.Volt1, "0.00");
    // The kernel's own timeout, once: the rest of the sequence is not tried.
    EXPECT_EQ(fake.transfers.size(), 1u);
}

// The real adapter's own mapping of the kernel's errno, with the transfer
// itself failed by the test: the device node is /dev/null, and the seam
// answers every transfer with one error.
int failing_errno = 0;
int accept_slave(int, std::uint8_t) { return 0; }
int fail_transfer(int, bool, std::uint8_t, std::uint8_t*)
{
    errno = failing_errno;
    return -1;
}
constexpr I2c_Device_Calls failing_calls{accept_slave, fail_transfer};

enum class Means { Host_Stuck, No_Answer, Bus_Fault };
struct Errno_Row {
    const char* name;
    int error;
    Means means;
};
void PrintTo(const Errno_Row& r, std::ostream* os) { *os << r.name; }
class Device_Errors : public Sim_Test, public ::testing::WithParamInterface<Errno_Row> {};

// Each errno of the kernel's adapter means what the flags mean on the ports:
// a timeout a stuck host, no acknowledge a silent device, a failed cycle or
// a lost bus (EIO, EAGAIN after the core's retries) a bus fault.
TEST_P(Device_Errors, MapToAStuckHostASilentDeviceOrABusFault)
{
    const auto adapter = Open_I2c_Device("/dev/null");
    Install_Smbus_Adapter(adapter.get());
    Install_I2c_Device_Calls(&failing_calls);
    failing_errno = GetParam().error;
    Reset_Chip_Flags();
    Sequence_Runner session("", std::chrono::milliseconds(100));  // no machine lock: the simulated PC is no bus of the machine
    const auto outcome = session.run(0x0700, [&] { Get_Packet_Data(0x0700, winbond::chip_address, "."); });
    Install_I2c_Device_Calls(nullptr);
    Install_Smbus_Adapter(nullptr);
    const std::vector<std::uint8_t> all{0x2D, 0x48, 0x49};
    EXPECT_EQ(outcome.host_stuck, GetParam().means == Means::Host_Stuck);
    EXPECT_EQ(outcome.no_answer, GetParam().means == Means::No_Answer ? all : std::vector<std::uint8_t>{});
    EXPECT_EQ(outcome.bus_fault, GetParam().means == Means::Bus_Fault ? all : std::vector<std::uint8_t>{});
    EXPECT_TRUE(pc.record.empty()) << "a port was touched";
}

INSTANTIATE_TEST_SUITE_P(Kernel_Adapter, Device_Errors,
                         ::testing::Values(Errno_Row{"ETIMEDOUT", ETIMEDOUT, Means::Host_Stuck},
                                           Errno_Row{"ENXIO", ENXIO, Means::No_Answer},
                                           Errno_Row{"EREMOTEIO", EREMOTEIO, Means::No_Answer},
                                           Errno_Row{"EAGAIN", EAGAIN, Means::Bus_Fault}, Errno_Row{"EIO", EIO, Means::Bus_Fault},
                                           // A host the controller's driver finds busy: not a kernel client's claim.
                                           Errno_Row{"EBUSY", EBUSY, Means::Bus_Fault}),
                         [](const auto& p) { return std::string(p.param.name); });

// A kernel client made at the chip's address while a watch reads through the
// adapter (an administrator's new_device with w83781d loaded): from then on
// I2C_SLAVE says EBUSY for it. The real adapter, the transfers counted by
// the seam; the client comes in the middle of the second sequence.
struct Client_Made_Later {
    static inline int made_at = -1;  // the transfer the client is made at; -1: never
    static inline int transfers = 0;
    static inline int selected = -1;
    static inline int sent_after = 0;  // transfers to the chip once the client is there
    static bool made() { return made_at >= 0 && transfers >= made_at; }
    static int set_slave(int, std::uint8_t slave)
    {
        if (slave == winbond::chip_address && made()) {
            errno = EBUSY;
            return -1;
        }
        selected = slave;
        return 0;
    }
    static int transfer(int, bool, std::uint8_t, std::uint8_t* byte)
    {
        if (made() && selected == winbond::chip_address) ++sent_after;
        ++transfers;
        *byte = 0;
        return 0;
    }
};
constexpr I2c_Device_Calls client_made_later{Client_Made_Later::set_slave, Client_Made_Later::transfer};

TEST_F(Sim_Test, AKernelClientMadeDuringARunIsAClaimFromThatTransferOn)
{
    Client_Made_Later::made_at = -1;  // no client yet, also when the test is repeated
    Client_Made_Later::sent_after = 0;
    const auto adapter = Open_I2c_Device("/dev/null");
    Install_Smbus_Adapter(adapter.get());
    Install_I2c_Device_Calls(&client_made_later);
    Reset_Chip_Flags();
    Sequence_Runner session("", std::chrono::milliseconds(100));  // no machine lock: the simulated PC is no bus of the machine
    const auto readout = [&] { return session.run(0x0700, [] { Get_Packet_Data(0x0700, winbond::chip_address, "."); }); };
    const auto before = readout();
    Client_Made_Later::made_at = Client_Made_Later::transfers + 5;
    const auto during = readout();
    const auto after = readout();
    Install_I2c_Device_Calls(nullptr);
    Install_Smbus_Adapter(nullptr);
    EXPECT_TRUE(before.claimed.empty());
    for (const auto& [name, o] : {std::pair{"the sequence it was made in", during}, std::pair{"the next sequence", after}}) {
        EXPECT_EQ(Claimed_Addresses(o), std::vector<std::uint8_t>{winbond::chip_address}) << name;
        EXPECT_TRUE(o.no_answer.empty()) << name << ": said as a device that does not answer";
    }
    EXPECT_EQ(Client_Made_Later::sent_after, 0) << "transfers went to the kernel client's chip";
}

// The kernel's removal of an adapter (its driver unbound, its module
// unloaded) takes the device node away at once and then waits, unkillable,
// until every holder of the node has closed it. The node here is a file of
// the test's own, the transfers the seam's.
int transfers_sent = 0;
int count_transfer(int, bool, std::uint8_t, std::uint8_t* byte)
{
    ++transfers_sent;
    *byte = 0;
    return 0;
}
constexpr I2c_Device_Calls counting_calls{accept_slave, count_transfer};

// Whether this process still holds `node` open, as the kernel counts holders.
bool holds_open(const fs::path& node)
{
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with(node.string())) return true;
    }
    return false;
}

TEST_F(Sim_Test, AnAdapterTheKernelTakesAwayIsClosedAtTheNextSequenceAndNoneRunsAgain)
{
    const fs::path node = fs::temp_directory_path() / ("korvex-i2c-node-" + std::to_string(::getpid()));
    for (const bool made_anew : {false, true}) {
        std::ofstream(node).put('\0');
        const auto adapter = Open_I2c_Device(node.string());
        Install_Smbus_Adapter(adapter.get());
        Install_I2c_Device_Calls(&counting_calls);
        Reset_Chip_Flags();
        Sequence_Runner session("", std::chrono::milliseconds(100));  // no machine lock: the simulated PC is no bus of the machine
        const auto readout = [&] { return session.run(0x0700, [] { Get_Packet_Data(0x0700, winbond::chip_address, "."); }); };
        EXPECT_TRUE(proto::Ran(readout()));
        fs::remove(node);
        // A new adapter may take the same number once the old one is gone: not the one this program opened.
        if (made_anew) std::ofstream(node).put('\0');
        const int sent = transfers_sent;
        const auto gone = readout();
        const auto later = readout();
        const bool still_held = holds_open(node);
        Install_I2c_Device_Calls(nullptr);
        Install_Smbus_Adapter(nullptr);
        fs::remove(node);
        const char* how = made_anew ? "made anew" : "removed";
        EXPECT_FALSE(still_held) << how << ": the node is still held open, so the kernel's unbind waits";
        EXPECT_EQ(transfers_sent, sent) << how;
        for (const auto& o : {gone, later}) {
            EXPECT_EQ(o.adapter_left, node.string()) << how;
            EXPECT_EQ(proto::Fault_Names(o), std::vector<std::string>{"kernel_adapter_left"}) << how;
            EXPECT_FALSE(proto::Ran(o)) << how;
        }
        EXPECT_EQ(Unrun_Line(gone), "the kernel's SMBus adapter " + node.string() +
                                        " has gone (its driver was unbound or unloaded), so Korvex has let go of it for good; "
                                        "start it again to read the SMBus as it is now");
    }
}

}  // namespace
