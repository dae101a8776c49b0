#include <algorithm>
#include <deque>
#include <map>

#include "Sim_Fixture.h"

namespace {

constexpr std::uint16_t base = 0xE800;
constexpr std::uint16_t status_port = base + 0, control_port = base + 2, command_port = base + 3,
                        address_port = base + 4, data0_port = base + 5, data1_port = base + 6;

class Smb_Test : public Sim_Test {
protected:
    Smb_Test() : chip(add_smbus(base, 0x2D)) {}
    sim::Register_Device& chip;
};

TEST_F(Smb_Test, ReadByteTranscript)
{
    chip.regs[0x4F] = 0xA3;
    int messages = 0;
    Set_Process_Messages([&] { ++messages; });

    EXPECT_EQ(SMBus_Read_Byte(base, 0x4F, 0x2D), 0xA3);

    const std::vector<Port_Access> expected{
        in8(status_port, 0x00),                    // idle, no flags: nothing written back
        out8(data0_port, 0x00), out8(data1_port, 0x00),
        in8(status_port, 0x00),
        out8(command_port, 0x4F), out8(address_port, 0x5B), out8(control_port, 0x48),
        in8(status_port, 0x01),                    // still busy on the first poll
        in8(status_port, 0x02),                    // done
        in8(data1_port, 0x00), in8(data0_port, 0xA3)};
    EXPECT_EQ(pc.record, expected);
    EXPECT_EQ(messages, 2);  // once after the sleep, once for the busy poll
}

TEST_F(Smb_Test, WriteByteUsesTwoWordStores)
{
    SMBus_Write_Byte(base, 0x4E, 0x2D, 0x80);

    EXPECT_EQ(chip.regs[0x4E], 0x80);
    EXPECT_EQ(pc.smbus.data0, 0x80);
    EXPECT_EQ(pc.smbus.data1, 0x80);
    EXPECT_EQ(pc.smbus.block, 0x00);
    const std::vector<Port_Access> head{in8(status_port, 0x00), out16(data0_port, 0x0080), out16(data1_port, 0x0080),
                                        in8(status_port, 0x00), out8(command_port, 0x4E), out8(address_port, 0x5A),
                                        out8(control_port, 0x48)};
    ASSERT_GE(pc.record.size(), head.size());
    EXPECT_EQ(std::vector<Port_Access>(pc.record.begin(), pc.record.begin() + static_cast<long>(head.size())), head);
}

struct Status_Row {
    const char* name;
    std::uint8_t status;
    bool written_back;
};
void PrintTo(const Status_Row& row, std::ostream* os) { *os << row.name; }

class Status_Write_Back : public Smb_Test, public ::testing::WithParamInterface<Status_Row> {};

TEST_P(Status_Write_Back, OnlyLatchedFlagsAreWrittenBack)
{
    pc.smbus.status = GetParam().status;
    SMBus_Wait_Ready(base);
    std::vector<Port_Access> expected{in8(status_port, GetParam().status)};
    if (GetParam().written_back) expected.push_back(out8(status_port, GetParam().status));
    EXPECT_EQ(pc.record, expected);
}

INSTANTIATE_TEST_SUITE_P(Smb, Status_Write_Back,
                         ::testing::Values(Status_Row{"Idle", 0x00, false}, Status_Row{"InUseBit", 0x40, false},
                                           Status_Row{"Completion", 0x02, true},
                                           Status_Row{"DeviceError", 0x04, true},
                                           Status_Row{"Collision", 0x08, true}, Status_Row{"Failed", 0x10, true},
                                           Status_Row{"CompletionAndInUse", 0x42, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Smb_Test, CompletionFlagOfOneCycleIsClearedBeforeTheNext)
{
    SMBus_Read_Byte(base, 0x20, 0x2D);
    pc.record.clear();
    SMBus_Read_Byte(base, 0x21, 0x2D);
    ASSERT_GE(pc.record.size(), 2u);
    EXPECT_EQ(pc.record[0], in8(status_port, 0x02));
    EXPECT_EQ(pc.record[1], out8(status_port, 0x02));
}

class Busy_Polls : public Smb_Test, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Busy_Polls, WaitsAsLongAsBusyAndLetsTheWindowRun)
{
    const unsigned polls = GetParam();
    pc.smbus.busy_polls = polls;
    chip.regs[0x27] = 45;
    int messages = 0;
    Set_Process_Messages([&] { ++messages; });
    const auto timeouts = SMBus_Timeouts();

    const auto t0 = clock.elapsed();
    EXPECT_EQ(SMBus_Read_Byte(base, 0x27, 0x2D), 45);
    EXPECT_EQ(messages, static_cast<int>(polls) + 1);
    EXPECT_EQ(SMBus_Timeouts(), timeouts);
    // Between two looks at a busy host it sleeps, as the kernel's drivers
    // do: a tight loop would spend the cycle's bits on the wire spinning.
    const auto took = clock.elapsed() - t0;
    EXPECT_GE(took, polls * smbus::busy_poll_interval);
    EXPECT_LT(took, polls * (smbus::busy_poll_interval + std::chrono::microseconds(50)) + std::chrono::milliseconds(5));
}

INSTANTIATE_TEST_SUITE_P(Smb, Busy_Polls, ::testing::Values(0u, 1u, 5u, 300u));

TEST_F(Smb_Test, StuckHostIsKilledWithinTheBoundAndTheNextCycleWorks)
{
    chip.regs[0x20] = 0x70;
    pc.smbus.stuck_busy = true;
    const auto before = SMBus_Timeouts();

    EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0);
    EXPECT_EQ(SMBus_Timeouts(), before + 1);
    EXPECT_GE(clock.elapsed(), smbus::busy_bound);
    EXPECT_LT(clock.elapsed(), smbus::busy_bound + std::chrono::milliseconds(20));
    // Kill, then clear the kill bit again.
    const auto kill = std::find(pc.record.begin(), pc.record.end(), out8(control_port, 0x02));
    ASSERT_NE(kill, pc.record.end());
    ASSERT_NE(kill + 1, pc.record.end());
    EXPECT_EQ(*(kill + 1), out8(control_port, 0x00));

    pc.smbus.stuck_busy = false;
    pc.record.clear();
    SMBus_Begin_Sequence();  // the next sequence
    EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0x70);
    EXPECT_EQ(SMBus_Timeouts(), before + 1);
    // The "failed" flag the kill left is cleared first.
    EXPECT_EQ(pc.record[0], in8(status_port, 0x10));
    EXPECT_EQ(pc.record[1], out8(status_port, 0x10));
}

// The first look learnt within a sequence is slept before the polls: it
// counts in the bound, so a host that sticks late in a sequence is killed as
// long after its cycle's start as in the sequence's first cycle.
TEST_F(Smb_Test, AHostThatSticksLateIsKilledAsSoonAsAFirstCycle)
{
    pc.smbus.clock_hz = sim::smbus_clock_hz;
    pc.smbus.busy_polls = 0;
    auto stuck_read = [&] {
        pc.smbus.stuck_busy = true;
        const auto t0 = clock.elapsed();
        SMBus_Read_Byte(base, 0x4F, 0x2D);
        pc.smbus.stuck_busy = false;
        return clock.elapsed() - t0;
    };
    const auto first = stuck_read();
    SMBus_Begin_Sequence();
    for (int i = 0; i < 8; ++i) SMBus_Read_Byte(base, 0x4F, 0x2D);  // the first look learnt: about the wire's 2.4 ms
    const auto late = stuck_read();
    EXPECT_GE(late, smbus::busy_bound);
    EXPECT_LE(late, first + smbus::busy_poll_interval) << "first cycle " << first.count() << " us";
}

TEST_F(Smb_Test, ADeadHostCostsASequenceOneBound)
{
    chip.regs[0x20] = 0x70;
    pc.smbus.stuck_busy = true;
    const auto before = SMBus_Timeouts();
    for (int cycle = 0; cycle < 10; ++cycle) EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0);
    EXPECT_EQ(SMBus_Timeouts(), before + 10);  // every cycle killed...
    // ...but only the first after a bound: the others after their 1 ms sleep.
    EXPECT_GE(clock.elapsed(), smbus::busy_bound);
    EXPECT_LT(clock.elapsed(), smbus::busy_bound + std::chrono::milliseconds(10 * 3));

    // The next sequence tries the host afresh, and a host that answers again reads.
    SMBus_Begin_Sequence();
    const auto t = clock.elapsed();
    EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0);
    EXPECT_GE(clock.elapsed() - t, smbus::busy_bound);
    pc.smbus.stuck_busy = false;
    SMBus_Begin_Sequence();
    EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0x70);
}

// On the bus's own clock a cycle holds the host busy for its bits on the
// wire: the program waits that long, sleeping between its looks, and not a
// poll interval more.
struct Wire_Row {
    const char* name;
    unsigned clock_hz;
    bool write;
    std::uint8_t slave;
    unsigned bits;
};
void PrintTo(const Wire_Row& row, std::ostream* os) { *os << row.name; }

class Wire_Time : public Smb_Test, public ::testing::WithParamInterface<Wire_Row> {};

TEST_P(Wire_Time, TheHostIsBusyForTheCyclesBits)
{
    const auto& row = GetParam();
    pc.smbus.clock_hz = row.clock_hz;
    pc.smbus.busy_polls = 0;
    chip.regs[0x4F] = 0xA3;
    const auto t0 = clock.elapsed();
    if (row.write) SMBus_Write_Byte(base, 0x4E, row.slave, 0x80);
    else EXPECT_EQ(SMBus_Read_Byte(base, 0x4F, row.slave), row.slave == 0x2D ? 0xA3 : 0x00);
    const auto took = clock.elapsed() - t0;
    const auto wire = std::chrono::microseconds(1000000ull * row.bits / row.clock_hz);
    // Never before the cycle's end, and never for less than the Part's 1 ms.
    EXPECT_GE(took, std::max<std::chrono::microseconds>(wire, std::chrono::milliseconds(1)));
    EXPECT_LT(took, std::max<std::chrono::microseconds>(wire, std::chrono::milliseconds(1)) + smbus::busy_poll_interval +
                        std::chrono::microseconds(100));
    EXPECT_EQ(SMBus_Timeouts(), 0u);
    const auto reads = std::count(pc.record.begin(), pc.record.end(), in8(status_port, 0x01));
    EXPECT_LE(reads, static_cast<long>(wire / smbus::busy_poll_interval) + 1) << "it spun while the cycle ran";
}

INSTANTIATE_TEST_SUITE_P(Smb, Wire_Time,
                         ::testing::Values(Wire_Row{"ReadAt16kHz", sim::smbus_clock_hz, false, 0x2D, 39},
                                           Wire_Row{"WriteAt16kHz", sim::smbus_clock_hz, true, 0x2D, 29},
                                           Wire_Row{"NobodyAnswersAt16kHz", sim::smbus_clock_hz, false, 0x2E, 11},
                                           Wire_Row{"ReadAt100kHz", 100000, false, 0x2D, 39},
                                           Wire_Row{"ReadAt10kHz", 10000, false, 0x2D, 39}),
                         [](const auto& p) { return std::string(p.param.name); });

// Within a sequence the first look comes when cycles of that kind were seen
// to end: on a 16 kHz bus the later reads find the host done at once.
TEST_F(Smb_Test, FirstLookLearntWithinASequence)
{
    pc.smbus.clock_hz = sim::smbus_clock_hz;
    pc.smbus.busy_polls = 0;
    const auto wire = std::chrono::microseconds(1000000ull * sim::read_cycle_bits / sim::smbus_clock_hz);
    std::vector<std::chrono::microseconds> took;
    std::vector<long> busy_reads;
    for (int i = 0; i < 8; ++i) {
        pc.record.clear();
        const auto t0 = clock.elapsed();
        SMBus_Read_Byte(base, 0x4F, 0x2D);
        took.push_back(clock.elapsed() - t0);
        busy_reads.push_back(std::count(pc.record.begin(), pc.record.end(), in8(status_port, 0x01)));
    }
    for (int i = 3; i < 8; ++i) {
        EXPECT_EQ(busy_reads[static_cast<std::size_t>(i)], 0) << "read " << i;
        EXPECT_LT(took[static_cast<std::size_t>(i)], wire + smbus::busy_poll_interval + std::chrono::microseconds(100)) << "read " << i;
    }
    // A new sequence starts from the plain sleep: on a bus that has become
    // fast its first cycle takes 1 ms again.
    SMBus_Begin_Sequence();
    pc.smbus.clock_hz = 0;
    const auto t0 = clock.elapsed();
    SMBus_Read_Byte(base, 0x4F, 0x2D);
    EXPECT_LT(clock.elapsed() - t0, std::chrono::milliseconds(1) + std::chrono::microseconds(100));
}

// A host that shows busy at the first look after every start, however late
// (QEMU's): one later look is tried, then the plain sleep is kept.
TEST_F(Smb_Test, FirstLookStaysWhereALaterOneDoesNotHelp)
{
    pc.smbus.busy_polls = 1;
    const auto t0 = clock.elapsed();
    constexpr int reads = 10;
    for (int i = 0; i < reads; ++i) SMBus_Read_Byte(base, 0x4F, 0x2D);
    const auto per_read = std::chrono::milliseconds(1) + smbus::busy_poll_interval + std::chrono::microseconds(60);
    EXPECT_LT(clock.elapsed() - t0, reads * per_read + smbus::busy_poll_interval);
}

TEST_F(Smb_Test, HostBusyBeforeTheCycleIsBoundedToo)
{
    pc.smbus.status = 0x01;  // left busy by someone else, forever
    const auto before = SMBus_Timeouts();
    chip.regs[0x22] = 0xCA;
    // The first wait gives up and kills; the rest of the sequence does not
    // wait again, and the next sequence finds the host idle.
    EXPECT_EQ(SMBus_Read_Byte(base, 0x22, 0x2D), 0);
    const auto after = SMBus_Timeouts();
    EXPECT_GT(after, before);
    SMBus_Begin_Sequence();
    EXPECT_EQ(SMBus_Read_Byte(base, 0x22, 0x2D), 0xCA);
    EXPECT_EQ(SMBus_Timeouts(), after);
}

struct Fault_Row {
    const char* name;
    std::uint8_t address;
    bool collision;
    std::uint8_t flag_left;
};
void PrintTo(const Fault_Row& row, std::ostream* os) { *os << row.name; }

class Unanswered_Cycle : public Smb_Test, public ::testing::WithParamInterface<Fault_Row> {};

TEST_P(Unanswered_Cycle, ReadsZeroAndTheFlagIsClearedNextTime)
{
    chip.regs[0x00] = 0x55;
    pc.smbus.data0 = 0x99;  // stale data from an earlier cycle
    pc.smbus.collision = GetParam().collision;
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, GetParam().address), 0);
    EXPECT_EQ(pc.smbus.status, GetParam().flag_left);
    pc.smbus.collision = false;
    pc.record.clear();
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x2D), 0x55);
    EXPECT_EQ(pc.record[1], out8(status_port, GetParam().flag_left));
}

INSTANTIATE_TEST_SUITE_P(Smb, Unanswered_Cycle,
                         ::testing::Values(Fault_Row{"NoDevice", 0x2E, false, 0x04},
                                           Fault_Row{"Collision", 0x2D, true, 0x08}),
                         [](const auto& p) { return std::string(p.param.name); });

// A cycle's flags decide whether its byte is a reading: a lost arbitration
// is run again (the Part's cycle, whole, each time), a few times at most;
// one that never completes, or that the host ends as failed, is a bus fault
// of its device, never a byte of 0 taken for a reading.
struct Retry_Row {
    const char* name;
    unsigned collisions;  // cycles that lose the bus before one completes
    std::uint16_t value;
    std::uint64_t cycles;
    bool fault;
};
void PrintTo(const Retry_Row& row, std::ostream* os) { *os << row.name; }
class Lost_Bus : public Smb_Test, public ::testing::WithParamInterface<Retry_Row> {};

TEST_P(Lost_Bus, IsTriedAgainThenAFault)
{
    chip.regs[0x20] = 0xCA;
    pc.smbus.collide_next = GetParam().collisions;
    const auto before = pc.smbus.cycles;
    EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), GetParam().value);
    EXPECT_EQ(pc.smbus.cycles - before, GetParam().cycles);
    if (GetParam().fault) {
        // The rest of the sequence gives each cycle one try.
        pc.smbus.collide_next = 1;
        const auto at = pc.smbus.cycles;
        EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0);
        EXPECT_EQ(pc.smbus.cycles - at, 1u);
    }
    const Sequence_End end = SMBus_End_Sequence();
    EXPECT_EQ(end.bus_fault, GetParam().fault ? std::vector<std::uint8_t>{0x2D} : std::vector<std::uint8_t>{});
    EXPECT_TRUE(end.no_answer.empty());
    EXPECT_FALSE(end.host_stuck);
    // The next sequence starts afresh and reads.
    SMBus_Begin_Sequence();
    EXPECT_EQ(SMBus_Read_Byte(base, 0x20, 0x2D), 0xCA);
    EXPECT_TRUE(SMBus_End_Sequence().bus_fault.empty());
}

INSTANTIATE_TEST_SUITE_P(Smb, Lost_Bus,
                         ::testing::Values(Retry_Row{"Once", 1, 0xCA, 2, false}, Retry_Row{"Twice", 2, 0xCA, 3, false},
                                           Retry_Row{"OnEveryTry", 3, 0, 3, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Smb_Test, AWriteThatLosesTheBusIsTriedAgainWhole)
{
    pc.smbus.collide_next = 1;
    pc.record.clear();
    SMBus_Write_Byte(base, 0x4E, 0x2D, 0x80);
    EXPECT_EQ(chip.regs[0x4E], 0x80);
    // Both tries store the data in 16-bit writes before they start the cycle.
    EXPECT_EQ(std::count(pc.record.begin(), pc.record.end(), out16(data0_port, 0x80)), 2);
    EXPECT_EQ(std::count(pc.record.begin(), pc.record.end(), out8(control_port, 0x48)), 2);
    EXPECT_TRUE(SMBus_End_Sequence().bus_fault.empty());
}

// A port fake that answers reads from a script, for what the simulated host
// would never show.
class Script_Ports final : public Port_Backend {
public:
    std::map<std::uint16_t, std::deque<std::uint8_t>> reads;
    std::uint8_t in8(std::uint16_t port) override
    {
        auto& q = reads[port];
        if (q.empty()) return 0;
        const auto v = q.front();
        if (q.size() > 1) q.pop_front();
        return v;
    }
    void out8(std::uint16_t, std::uint8_t) override {}
    void out16(std::uint16_t, std::uint16_t) override {}
    std::uint32_t in32(std::uint16_t) override { return 0; }
    void out32(std::uint16_t, std::uint32_t) override {}
};

TEST(Smb_Script, DataOneIsReadButOnlyDataZeroReturned)
{
    Script_Ports ports;
    Port_Backend_Scope scope(&ports);
    ports.reads[data1_port] = {0x12};
    ports.reads[data0_port] = {0x34};
    EXPECT_EQ(SMBus_Transaction(base, 0x00, 0x2D, 1), 0x1234);
    EXPECT_EQ(SMBus_Read_Byte(base, 0x00, 0x2D), 0x34);
}

}  // namespace
