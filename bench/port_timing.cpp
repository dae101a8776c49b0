// Times the full PCI walk and byte cycles on whichever ports it is given:
// the real ones (default) or the simulated PC (--simulate). Prints figures.
#include <chrono>
#include <cstdio>
#include <string>

#include "helper/Pci_Stage.h"
#include "helper/Sequence_Runner.h"
#include "helper/Source_Choice.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/bus/PCI.h"
#include "helper/bus/SMB.h"
#include "sim/Scenario.h"

int main(int argc, char** argv)
{
    const bool simulate = argc > 1 && std::string(argv[1]).starts_with("--simulate");
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<Port_Backend> backend;
    if (simulate) {
        const std::string arg = argv[1];
        auto made = sim::Make_Simulated_PC(arg.size() > 11 ? arg.substr(11) : "");
        if (!made.pc) return std::fprintf(stderr, "%s\n", made.error.c_str()), 2;
        pc = std::move(made.pc);
        backend = std::make_unique<sim::Pc_Backend>(*pc);
    } else {
        // Configuration space through the kernel's copy, the host on its ports.
        auto chosen = Choose_Bus(Bus_Mode::Ports, std::string(kernel_bus::sysfs_root), argv[0]);
        if (!chosen.backend) return std::fprintf(stderr, "%s\n", chosen.error.c_str()), 3;
        backend = std::move(chosen.backend);
    }
    Port_Backend_Scope scope(backend.get());
    using clock = std::chrono::steady_clock;

    // The walk of a machine whose controller sits early ends early; time all
    // 65,536 locations by reading register 0x00 of each (through the
    // kernel's copy on real hardware).
    auto t0 = clock::now();
    unsigned present = 0;
    for (unsigned bus = 0; bus < 256; ++bus)
        for (unsigned dev = 0; dev < 32; ++dev)
            for (unsigned fn = 0; fn < 8; ++fn) {
                const auto id = Read_PCI_Config(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(dev),
                                                static_cast<std::uint8_t>(fn), pci::reg_id);
                present += id != 0xFFFFFFFFu && id != 0;
            }
    const double walk_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    std::printf("figure: full PCI walk (65536 locations, %u present, %s): %.1f ms\n", present,
                simulate ? "simulated ports" : "the kernel's copy", walk_ms);

    Reset_PCI_State();
    const PCI_Info found = Scan_PCI();
    if (found.SMBusAddress == 0) return std::printf("figure: no SMBus controller\n"), 0;
    constexpr int cycles = 50;
    t0 = clock::now();
    for (int i = 0; i < cycles; ++i) SMBus_Read_Byte(found.SMBusAddress, 0x00, 0x2D);
    const double cycle_us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / cycles;
    std::printf("figure: one byte-data read cycle (1 ms sleep included): %.0f us\n", cycle_us);
    return 0;
}
