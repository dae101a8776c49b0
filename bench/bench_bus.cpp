// Figures for the bus layer on the simulated PC.
#include <benchmark/benchmark.h>

#include <ctime>

#include "helper/Startup.h"
#include "helper/bus/PCI.h"
#include "helper/bus/Port_IO.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"

namespace {

// The full 65,536-location walk of a machine without a known controller.
void BM_Full_PCI_Walk(benchmark::State& state)
{
    auto made = sim::Make_Preset("none");
    sim::Pc_Backend backend(*made.pc);
    Port_Backend_Scope scope(&backend);
    for (auto _ : state) {
        Reset_PCI_State();
        benchmark::DoNotOptimize(Scan_PCI());
    }
    state.counters["port_accesses/s"] =
        benchmark::Counter(65536.0 * 4.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Full_PCI_Walk)->Unit(benchmark::kMillisecond);

// One byte-data read cycle, which contains a 1 ms sleep...
void BM_Read_Byte_Cycle(benchmark::State& state)
{
    auto made = sim::Make_Preset("ich2");
    sim::Pc_Backend backend(*made.pc);
    Port_Backend_Scope scope(&backend);
    for (auto _ : state) benchmark::DoNotOptimize(SMBus_Read_Byte(0xE800, 0x00, 0x50));
}
BENCHMARK(BM_Read_Byte_Cycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ...against that sleep alone.
void BM_Bare_1ms_Sleep(benchmark::State& state)
{
    for (auto _ : state) {
        timespec ts{0, 1000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    }
}
BENCHMARK(BM_Bare_1ms_Sleep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One full readout (38 byte cycles) on the demo machine...
void BM_Readout(benchmark::State& state)
{
    auto made = sim::Make_Preset("ich2");
    sim::Pc_Backend backend(*made.pc);
    Port_Backend_Scope scope(&backend);
    Reset_PCI_State();
    const std::uint16_t base = Scan_PCI().SMBusAddress;
    Get_Chip_Info(base, winbond::chip_address);
    for (auto _ : state) benchmark::DoNotOptimize(Get_Packet_Data(base, winbond::chip_address, "."));
}
BENCHMARK(BM_Readout)->Unit(benchmark::kMillisecond)->UseRealTime();

// ...against the 38 sleeps it contains.
void BM_38_Bare_Sleeps(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 38; ++i) {
            timespec ts{0, 1000000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
        }
}
BENCHMARK(BM_38_Bare_Sleeps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // As the programs do: sleeps that end on time, not 50 us late.
    Ask_For_Precise_Sleeps();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
