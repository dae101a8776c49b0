// What both programs say of a fault, and when: once as it begins, again when
// its values change, and once as it ends; never at every readout it lasts.
#include <gtest/gtest.h>

#include <set>

#include <cerrno>
#include <functional>

#include "common/Faults.h"

namespace {

struct Teller_Row {
    const char* name;
    std::function<void(Bus_Outcome&)> fault;         // puts the fault into an outcome
    std::function<void(Bus_Outcome&)> other_values;  // the same kind with other values; null: none
    std::string ends;                                // said once it is over; "" for none
};
void PrintTo(const Teller_Row& r, std::ostream* os) { *os << r.name; }

Bus_Outcome values()
{
    Bus_Outcome b;
    b.base = 0xE800;
    b.busy_bound_ms = 200;
    b.lock = "/run/korvex/Access_SMBUS.HTP.Method";
    b.lock_wait_ms = 3000;
    return b;
}

class Teller : public ::testing::TestWithParam<Teller_Row> {};

TEST_P(Teller, SaysABeginOnceAChangeAndAnEnd)
{
    const auto& row = GetParam();
    Fault_Teller teller;
    Bus_Outcome clean = values();
    EXPECT_TRUE(teller.update(clean).empty());
    Bus_Outcome faulty = values();
    row.fault(faulty);
    const auto first = teller.update(faulty);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(teller.update(faulty).empty()) << "said again while it lasts";
    if (row.other_values) {
        Bus_Outcome changed = faulty;
        row.other_values(changed);
        const auto again = teller.update(changed);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_NE(again[0], first[0]);
        faulty = changed;
    }
    // A cleaner outcome with other values: the end is told with the fault's own.
    clean.base = 0x0400;
    const auto after = teller.update(clean);
    if (row.ends.empty()) {
        EXPECT_TRUE(after.empty());
    } else {
        EXPECT_EQ(after, std::vector<std::string>{row.ends});
    }
    EXPECT_TRUE(teller.update(clean).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Teller,
    ::testing::Values(
        Teller_Row{"lock_held", [](Bus_Outcome& b) { b.lock_held = true; }, [](Bus_Outcome& b) { b.lock_wait_ms = 500; },
                   "the SMBus lock is free again"},
        Teller_Row{"lock_refused",
                   [](Bus_Outcome& b) { b.lock_refused = Lock_Refusal{Lock_Refusal::Cause::File_Unopened, "/x", ELOOP}; },
                   [](Bus_Outcome& b) { b.lock_refused = Lock_Refusal{Lock_Refusal::Cause::Unlockable, "/x", EIO}; },
                   "the SMBus lock can be had again"},
        // Each device once, ever: it stays the kernel's.
        Teller_Row{"claimed", [](Bus_Outcome& b) { b.claimed = {Claimed_Device{0x48, 3, "lm75", ""}}; },
                   [](Bus_Outcome& b) { b.claimed = {Claimed_Device{0x48, 3, "lm75", ""}, Claimed_Device{0x49, 3, "lm75", ""}}; },
                   ""},
        Teller_Row{"host_stuck", [](Bus_Outcome& b) { b.host_stuck = true; }, nullptr, "the SMBus host at 0xE800 answers again"},
        Teller_Row{"no_answer", [](Bus_Outcome& b) { b.no_answer = {0x48}; }, [](Bus_Outcome& b) { b.no_answer = {0x48, 0x49}; },
                   "the SMBus devices answer again"},
        Teller_Row{"bus_fault", [](Bus_Outcome& b) { b.bus_fault = {0x2D}; }, [](Bus_Outcome& b) { b.bus_fault = {0x49}; },
                   "the SMBus cycles complete again"},
        Teller_Row{"driver_bound", [](Bus_Outcome& b) { b.driver_bound = Driver_Taken{"piix4_smbus", "0000:00:01.3"}; }, nullptr,
                   ""},
        Teller_Row{"adapter_left", [](Bus_Outcome& b) { b.adapter_left = "/dev/i2c-0"; }, nullptr, ""},
        Teller_Row{"driver_left", [](Bus_Outcome& b) { b.driver_left = Driver_Taken{"w83781d", "/sys/bus/i2c/devices/0-002d"}; },
                   nullptr, "the monitor chip is read through the kernel's driver w83781d again"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a sequence that did not run cannot know stays as it was said: a
// stuck host has not "answered again" because the lock was held.
TEST(Faults, ASequenceThatDidNotRunEndsNoFaultOfTheBus)
{
    Fault_Teller teller;
    Bus_Outcome stuck = values();
    stuck.host_stuck = true;
    ASSERT_EQ(teller.update(stuck).size(), 1u);
    Bus_Outcome held = values();
    held.lock_held = true;
    EXPECT_EQ(teller.update(held), std::vector<std::string>{"another program has held the SMBus lock "
                                                            "/run/korvex/Access_SMBUS.HTP.Method for 3 s; readouts wait until it is free"});
    Bus_Outcome stopped = values();
    stopped.stopped = true;
    EXPECT_TRUE(teller.update(stopped).empty());
    EXPECT_EQ(teller.update(values()), (std::vector<std::string>{"the SMBus lock is free again", "the SMBus host at 0xE800 answers again"}));
}

// Behind a stuck host every cycle is ended and reads 0: whether a device
// answers is not known then, so a silence said stays said and none begins.
TEST(Faults, WhetherDevicesAnswerIsNotJudgedBehindAStuckHost)
{
    Fault_Teller teller;
    Bus_Outcome silent = values();
    silent.no_answer = {0x48};
    ASSERT_EQ(teller.update(silent).size(), 1u);
    Bus_Outcome stuck = values();
    stuck.host_stuck = true;
    auto lines = teller.update(stuck);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("the SMBus host at 0xE800 stays busy")) << lines[0];
    stuck.no_answer = {0x2D, 0x48, 0x49};
    EXPECT_TRUE(teller.update(stuck).empty());
    EXPECT_EQ(teller.update(silent), std::vector<std::string>{"the SMBus host at 0xE800 answers again"});
}

// Each fan's note is its own, said once however that fan's speed moves:
// one fan's must not stand for another's.
TEST(Faults, EachFansNoteIsKeyedByItsFan)
{
    Note_Teller teller;
    std::size_t lines = 0;
    for (int fan : {1, 2, 1, 3, 2})
        for (int rpm : {4500, 4560}) {
            Source_Note n = Source_Note::Of(Source_Note::Kind::Fan_Nearest_Count);
            n.fan = fan;
            n.rpm = rpm;
            n.divisor = 8;
            lines += teller.update({n}).size();
        }
    EXPECT_EQ(lines, 3u);
}

// A refused port is said at every access refused, with errno's words.
TEST(Faults, ARefusedPortIsSaidEachTime)
{
    Fault_Teller teller;
    Bus_Outcome b = values();
    b.port_fault = Port_Refused{0xE800, 1};
    EXPECT_EQ(teller.update(b), std::vector<std::string>{"access to I/O port 0xE800 refused: Operation not permitted"});
    EXPECT_EQ(teller.update(b).size(), 1u);
}

// The names of the JSON, the replies and the metrics, from the one table.
TEST(Faults, NamesAndCountersComeFromTheTable)
{
    Bus_Outcome b = values();
    b.lock_held = true;
    b.host_stuck = true;
    b.bus_fault = {0x2D};
    b.no_answer = {0x48};
    EXPECT_EQ(Fault_Names(b), (std::vector<std::string>{"smbus_lock_held", "smbus_host_stuck", "smbus_bus_fault"}));
    EXPECT_EQ(Counted_Fault_Names(),
              (std::vector<std::string>{"smbus_bus_fault", "smbus_host_stuck", "smbus_lock_held", "smbus_lock_refused"}));
}

}  // namespace
