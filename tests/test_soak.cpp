// Ten thousand readouts on a simulated PC whose bus misbehaves at random:
// slow and stuck hosts, collisions, the chip vanishing, registers anywhere in
// 0..255. Seeded: KORVEX_SOAK_SEED=N replays a run.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>

#include "Sim_Fixture.h"
#include "helper/Pci_Stage.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"
#include "sim/Sensor_Chips.h"

namespace {

using namespace std::chrono_literals;

bool well_formed(const Packet_Field& f, const std::string& v)
{
    static const std::regex volt(R"(-?[0-9]+\.[0-9]{2}|n\.p\.)");
    static const std::regex temp1(R"([0-9]{2,}\.[0-9]°C|0\.0 °C)");
    static const std::regex temp(R"([0-9]+\.[0-9]°C)");
    static const std::regex fan(R"([1-9][0-9]*|n\.p\.)");
    const std::string name = f.field;
    if (name.starts_with("Volt") || name == "VBat" || name == "V5SB") return std::regex_match(v, volt);
    if (name == "Temp1") return std::regex_match(v, temp1);
    if (name.starts_with("Temp")) return std::regex_match(v, temp);
    return std::regex_match(v, fan);
}

TEST(Fault_Soak, TenThousandReadoutsUnderRandomFaults)
{
    const char* given = std::getenv("KORVEX_SOAK_SEED");
    const std::uint32_t seed = given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << "soak seed: " << seed << " (KORVEX_SOAK_SEED=" << seed << " replays this run)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    auto chance = [&](unsigned one_in) { return rng() % one_in == 0; };

    Virtual_Clock clock(1ms);
    Set_Bus_Clock(&clock);
    auto made = sim::Make_Preset("ich2-still");
    ASSERT_TRUE(made.pc);
    sim::Pc& pc = *made.pc;
    sim::Pc_Backend backend(pc);
    Port_Backend_Scope scope(&backend);
    auto& chip = static_cast<sim::Winbond_Chip&>(*pc.devices.at(1));
    const std::vector<sim::Smbus_Device*> attached = pc.smbus.devices;
    constexpr std::uint16_t base = 0xE800;
    Reset_Chip_Flags();
    Get_Chip_Info(base, 0x2D);

    // A fault can also strike in the middle of a readout.
    bool struck = false;
    Set_Process_Messages([&] {
        if (chance(3000)) {
            pc.smbus.collision = true;
            struck = true;
        }
    });

    Fault_Teller stuck_report;  // what both programs say of it
    bool stuck_before = false;
    int stuck_left = 0, vanished_left = 0;
    int stretches = 0, reported_begins = 0, stuck_readouts = 0, collisions = 0, vanished = 0;
    constexpr int readouts = 10000;
    for (int i = 0; i < readouts; ++i) {
        pc.smbus.busy_polls = chance(4) ? static_cast<unsigned>(rng() % 40) : 1u;
        if (stuck_left == 0 && chance(250)) {
            stuck_left = 1 + static_cast<int>(rng() % 4);
            // One that begins right where the last one ended only lengthens it.
            if (!stuck_before) ++stretches;
        }
        pc.smbus.stuck_busy = stuck_left > 0;
        pc.smbus.collision = chance(100);
        collisions += pc.smbus.collision;
        if (vanished_left == 0 && chance(150)) vanished_left = 1 + static_cast<int>(rng() % 3);
        pc.smbus.devices = attached;
        if (vanished_left > 0) {
            std::erase(pc.smbus.devices, &chip);
            ++vanished;
        }
        if (chance(2)) {
            for (std::uint8_t r = winbond::reg_vcore_a; r <= winbond::reg_fan3; ++r) chip.common[r] = static_cast<std::uint8_t>(rng());
            chip.common[winbond::reg_fan_divisor] = static_cast<std::uint8_t>(rng());
            for (auto b : {1, 2, 5})
                for (auto r : {0, 1}) chip.banked[static_cast<std::size_t>(b)][static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(rng());
        }
        const bool faulty = pc.smbus.stuck_busy || pc.smbus.collision || vanished_left > 0;
        struck = false;

        const auto t0 = clock.elapsed();
        const auto timeouts = SMBus_Timeouts();
        SMBus_Begin_Sequence();
        const Packet_Data p = Get_Packet_Data(base, 0x2D, ".");
        const auto took = clock.elapsed() - t0;

        // No wait beyond the bound: a host that stays busy costs a readout one
        // bound, then its cycles end at once (each still sleeps its 1 ms); a
        // slow one costs its busy polls (the virtual clock moves 1 ms a look).
        const auto per_cycle = 5ms + 2ms * pc.smbus.busy_polls;
        ASSERT_LT(took, smbus::busy_bound + 77 * per_cycle) << "readout " << i << ", seed " << seed;
        for (const auto& f : packet_fields)
            ASSERT_TRUE(well_formed(f, p.*f.member)) << f.field << " = '" << p.*f.member << "', readout " << i << ", seed " << seed;
        if (!faulty && !struck) {
            ASSERT_EQ(chip.bank(), 0) << "readout " << i << ", seed " << seed;
        }
        const bool stuck_now = SMBus_Timeouts() != timeouts;
        ASSERT_EQ(stuck_now, pc.smbus.stuck_busy) << "readout " << i << ", seed " << seed;
        Bus_Outcome outcome;
        outcome.base = base;
        outcome.host_stuck = stuck_now;
        for (const std::string& line : stuck_report.update(outcome)) reported_begins += line.find("stays busy") != std::string::npos;
        stuck_before = stuck_now;
        stuck_readouts += stuck_now;

        if (stuck_left > 0) --stuck_left;
        if (vanished_left > 0) --vanished_left;
    }
    Set_Process_Messages(nullptr);
    Set_Bus_Clock(nullptr);
    EXPECT_EQ(reported_begins, stretches);  // once per stretch, however long it lasts
    std::cout << "soak: " << readouts << " readouts; " << stretches << " stuck stretches (" << stuck_readouts
              << " readouts), " << collisions << " readouts with collisions, " << vanished << " with the chip gone; "
              << clock.elapsed().count() / 1000000 << " s of bus time" << std::endl;
}

}  // namespace
