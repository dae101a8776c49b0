// libFuzzer target for the one input a user hands the program: a scenario
// file. A file either builds a machine or gives one error line; a machine it
// builds must survive the identification and a readout.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ports/Port_IO.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"

namespace {

// Virtual time, so that a stuck host costs no real 200 ms per cycle.
class Fast_Clock final : public Bus_Clock {
public:
    std::chrono::steady_clock::time_point now() override { return t_ += std::chrono::microseconds(50); }
    void sleep(std::chrono::microseconds d) override { t_ += d; }

private:
    std::chrono::steady_clock::time_point t_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fast_Clock clock;
    Set_Bus_Clock(&clock);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto made = sim::Parse_Scenario(text, "fuzz.json");
    if (static_cast<bool>(made.pc) == !made.error.empty()) std::abort();  // exactly one of the two
    if (made.error.find('\n') != std::string::npos || made.error.find('\r') != std::string::npos) std::abort();
    if (made.pc && made.pc->smbus_base) {
        sim::Pc_Backend backend(*made.pc);
        Port_Backend_Scope scope(&backend);
        Reset_Chip_Flags();
        Get_Chip_Info(*made.pc->smbus_base, 0x2D);
        const Packet_Data p = Get_Packet_Data(*made.pc->smbus_base, 0x2D, ".");
        if (p.Volt1.empty() || p.Fan3.empty()) std::abort();
    }
    return 0;
}
