// Figures for the bus layer on the simulated PC, whose host keeps the bus's
// time: a cycle holds it busy for its bits on the wire at the bus clock.
// CPU is the process's (getrusage, user + system) per readout or cycle; wall
// time is set against its floor, the readout's cycles on the wire each with
// the 1 ms sleep the program makes after a start.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "helper/Serve.h"
#include "helper/Pci_Stage.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"
#include "helper/bus/PCI.h"
#include "ports/Port_IO.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"

namespace {

double process_cpu_s()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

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

// The floor and the figures of what ran on `pc` since `cycles0`/`wire0`.
void wall_against_floor(benchmark::State& state, const sim::Pc& pc, std::uint64_t cycles0, std::uint64_t wire0_ns,
                        double wall_s, double cpu_s)
{
    const double n = static_cast<double>(state.iterations());
    const double cycles = static_cast<double>(pc.smbus.cycles - cycles0) / n;
    const double wire_ms = static_cast<double>(pc.smbus.wire_ns - wire0_ns) / 1e6 / n;
    const double wall_ms = wall_s * 1e3 / n;
    state.counters["cycles"] = cycles;
    state.counters["cpu_ms"] = cpu_s * 1e3 / n;
    state.counters["wall_ms"] = wall_ms;
    // The wire and the sleeps one after the other (the bound of the brief), and
    // the true floor: the sleep runs while the bits go out, so each cycle
    // takes the longer of the two.
    state.counters["wall/(wire+sleeps)"] = wall_ms / (wire_ms + cycles);
    state.counters["wall/max(wire,sleeps)"] = wall_ms / std::max(wire_ms, cycles);
}

// The demo machine at the bus clock given (0: cycles take no time), under
// the port operations while it lives.
struct Demo_Machine {
    explicit Demo_Machine(unsigned clock_hz)
        : made(sim::Make_Preset("ich2")), backend((made.pc->smbus.clock_hz = clock_hz, *made.pc)), scope(&backend)
    {
        Reset_PCI_State();
    }
    sim::Pc& pc() { return *made.pc; }
    sim::Scenario_Result made;
    sim::Pc_Backend backend;
    Port_Backend_Scope scope;
};

// One full readout (38 byte cycles) on the demo machine, as the console
// tool makes it.
void BM_Readout(benchmark::State& state)
{
    Demo_Machine machine(static_cast<unsigned>(state.range(0)));
    const std::uint16_t base = Scan_PCI().SMBusAddress;
    Get_Chip_Info(base, winbond::chip_address);
    const auto cycles0 = machine.pc().smbus.cycles;
    const auto wire0 = machine.pc().smbus.wire_ns;
    const double cpu0 = process_cpu_s();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SMBus_Begin_Sequence();
        benchmark::DoNotOptimize(Read_Sensors(base, winbond::chip_address));
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
    wall_against_floor(state, machine.pc(), cycles0, wire0, wall.count(), process_cpu_s() - cpu0);
}
BENCHMARK(BM_Readout)->ArgName("clock_hz")->Arg(0)->Arg(sim::smbus_clock_hz)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same readout through the bus helper's loop: a readout request in, its
// reply out, CPU counted on the helper's thread alone.
void BM_Helper_Readout(benchmark::State& state)
{
    Demo_Machine machine(static_cast<unsigned>(state.range(0)));
    int requests[2], replies[2];
    if (pipe(requests) != 0 || pipe(replies) != 0) return state.SkipWithError("pipe");
    std::thread helper([&] {
        Serve(requests[0], replies[1], Serve_Setup{});
        close(replies[1]);
    });
    clockid_t helper_cpu{};
    pthread_getcpuclockid(helper.native_handle(), &helper_cpu);
    auto thread_s = [&] {
        timespec ts{};
        clock_gettime(helper_cpu, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    std::string pending;
    auto one = [&](const std::string& request) {
        const std::string line = request + "\n";
        if (write(requests[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        for (;;) {
            const auto nl = pending.find('\n');
            if (nl != std::string::npos) {
                pending.erase(0, nl + 1);
                return true;
            }
            char buf[8192];
            const ssize_t n = read(replies[0], buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    };
    if (!one(R"({"request":"start","id":1})")) state.SkipWithError("no start reply");
    const auto cycles0 = machine.pc().smbus.cycles;
    const auto wire0 = machine.pc().smbus.wire_ns;
    const double cpu0 = thread_s();
    const auto t0 = std::chrono::steady_clock::now();
    int id = 2;
    for (auto _ : state)
        if (!one(R"({"request":"readout","id":)" + std::to_string(id++) + "}")) state.SkipWithError("no reply");
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
    const double cpu = thread_s() - cpu0;
    one(R"({"request":"stop"})");
    close(requests[1]);
    helper.join();
    close(requests[0]);
    close(replies[0]);
    wall_against_floor(state, machine.pc(), cycles0, wire0, wall.count(), cpu);
}
BENCHMARK(BM_Helper_Readout)->ArgName("clock_hz")->Arg(sim::smbus_clock_hz)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One byte read as the program makes it (sleeping between looks at a
// busy host), against the same cycle with a tight loop after the 1 ms sleep,
// the way it was made before; at the bus clock of these south bridges.
void BM_Read_Byte_Cycle(benchmark::State& state)
{
    const bool spin = state.range(0) != 0;
    Demo_Machine machine(sim::smbus_clock_hz);
    constexpr std::uint16_t base = 0xE800;
    const double cpu0 = process_cpu_s();
    for (auto _ : state) {
        if (!spin) {
            benchmark::DoNotOptimize(SMBus_Read_Byte(base, 0x4F, winbond::chip_address));
            continue;
        }
        auto port = [](std::uint16_t offset) { return static_cast<std::uint16_t>(base + offset); };
        DlPortWritePortUchar(port(smbus::host_status), DlPortReadPortUchar(port(smbus::host_status)));
        DlPortWritePortUchar(port(smbus::host_command), 0x4F);
        DlPortWritePortUchar(port(smbus::transmit_address), static_cast<std::uint8_t>(winbond::chip_address << 1 | 1));
        DlPortWritePortUchar(port(smbus::host_control), smbus::control_start | smbus::control_byte_data);
        timespec ts{0, 1000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
        while (DlPortReadPortUchar(port(smbus::host_status)) & smbus::status_busy) {
        }
        benchmark::DoNotOptimize(DlPortReadPortUchar(port(smbus::host_data0)));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_us"] = (process_cpu_s() - cpu0) * 1e6 / n;
    state.counters["cpu_ms_per_38"] = (process_cpu_s() - cpu0) * 1e3 / n * 38.0;
}
BENCHMARK(BM_Read_Byte_Cycle)->ArgName("spinning")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // As the programs do: sleeps that end on time, not 50 us late.
    Ask_For_Precise_Sleeps();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
