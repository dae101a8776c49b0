// Figures for the bus layer on the simulated PC.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bus/PCI.h"
#include "bus/Port_IO.h"
#include "bus/SMB.h"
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

}  // namespace

BENCHMARK_MAIN();
