// The floor of the window's helper: every 2 s the same readout through the
// same port seam on the same simulated bus (the ich2 preset, at its 16 kHz
// clock), and nothing else: no pipe, no lock, no reply, no texts.
// Usage: korvex-bus-floor --quit-after=MS
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"
#include "ports/Port_IO.h"
#include "sim/Scenario.h"
#include "sim/Sim_PC.h"

int main(int argc, char** argv)
{
    long quit_after_ms = 60000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--quit-after=", 13) == 0) quit_after_ms = std::atol(argv[i] + 13);
        else return std::fprintf(stderr, "korvex-bus-floor: unknown option %s; usage: korvex-bus-floor --quit-after=MS\n", argv[i]), 2;
    }
    auto made = sim::Make_Preset("ich2");
    if (!made.pc) return 1;
    sim::Pc_Backend backend(*made.pc);
    Port_Backend_Scope scope(&backend);
    const std::uint16_t base = 0xE800;
    Get_Chip_Info(base, winbond::chip_address);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quit_after_ms);
    for (auto due = std::chrono::steady_clock::now() + std::chrono::seconds(2); due < end; due += std::chrono::seconds(2)) {
        std::this_thread::sleep_until(due);
        SMBus_Begin_Sequence();
        const Sensor_Readout r = Read_Sensors(base, winbond::chip_address);
        if (r.how[0] != Reading::Read) return 3;
    }
    return 0;
}
