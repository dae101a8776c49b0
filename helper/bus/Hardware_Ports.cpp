/*
 * Reaches real I/O ports through a permission table kept beside the kernel's own. The opener asks
 * ioperm for one window of ports and marks it in the table; every later read or write is checked
 * against that table before its port instruction runs. A refused access doesn't throw: it leaves a
 * fault that the caller collects afterwards. Builds for other processors contain just the opener,
 * which then returns an error.
 */
#include "helper/bus/Hardware_Ports.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/MyUtils.h"
#include "helper/bus/PCI.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KORVEX_HAVE_PORT_IO 1
#endif

namespace {

#ifdef KORVEX_HAVE_PORT_IO

// Grants are tracked in units of this size. It must stay a power of two, because the opener rounds
// the base down with a mask.
constexpr unsigned window_ports = 8;

class Hardware_Ports final : public Port_Backend {
public:
    std::uint8_t in8(std::uint16_t port) override
    {
        // All ones is also a value a port can return, so only take_fault() tells a refusal from
        // real data.
        return allowed(port, 1) ? inb(port) : 0xFF;
    }
    void out8(std::uint16_t port, std::uint8_t value) override
    {
        if (allowed(port, 1)) outb(value, port);
    }
    void out16(std::uint16_t port, std::uint16_t value) override
    {
        if (allowed(port, 2)) outw(value, port);
    }
    std::uint32_t in32(std::uint16_t port) override
    {
        return allowed(port, 4) ? inl(port) : 0xFFFFFFFFu;
    }
    void out32(std::uint16_t port, std::uint32_t value) override
    {
        if (allowed(port, 4)) outl(value, port);
    }
    std::optional<Port_Refused> take_fault() override { return std::exchange(fault_, {}); }
    bool reserve(std::uint16_t first, unsigned count) override
    {
        // Grants nothing: it tests the range against windows already held, and a failure leaves a
        // fault behind.
        return count == 0 || allowed(first, count);
    }

    void give_back(std::uint16_t first, unsigned count) override
    {
        if (count == 0) return;
        const unsigned last = std::min(first + count - 1u, 0xFFFFu);
        // Clearing bits of the I/O bitmap needs no privilege.
        for (unsigned w = first / window_ports; w <= last / window_ports; ++w) {
            // Whole windows go: giving back one port of a window drops all eight.
            if (granted_[w]) ioperm(static_cast<unsigned long>(w * window_ports), window_ports, 0);
            granted_[w] = false;
        }
    }

    // `first` must be a multiple of window_ports; otherwise the granted ports would straddle two
    // windows with one marked.
    bool grant_window(std::uint16_t first, int& error)
    {
        if (ioperm(first, window_ports, 1) != 0) {
            error = errno;
            return false;
        }
        granted_[first / window_ports] = true;
        return true;
    }

private:
    // An access reaches the CPU only on ports granted at the open: without
    // the bit in the task's I/O bitmap the instruction would raise SIGSEGV,
    // and nothing is granted later, when a port number could come from input.
    bool allowed(std::uint16_t port, unsigned width)
    {
        const unsigned last = port + width - 1u;
        if (last > 0xFFFFu) return refuse(port, 0);
        // A 16-bit access at 0x0707 also touches 0x0708, so windows 0xE0 and 0xE1 must both be
        // granted.
        for (unsigned w = port / window_ports; w <= last / window_ports; ++w)
            if (!granted_[w]) return refuse(port, 0);
        return true;
    }
    bool refuse(std::uint16_t port, int error)
    {
        // Keeps the earliest refusal until it is taken; later ones are dropped.
        if (!fault_) fault_ = Port_Refused{port, error};
        return false;
    }

    std::array<bool, 0x10000 / window_ports> granted_{};
    std::optional<Port_Refused> fault_;
};

#endif

}  // namespace

Hardware_Ports_Result Open_Hardware_Ports(const std::string& program, std::uint16_t smbus_base)
{
    Hardware_Ports_Result result;
#ifdef KORVEX_HAVE_PORT_IO
    auto ports = std::make_unique<Hardware_Ports>();
    int error = 0;
    // Rounds down to a window start: 0x0705 gives 0x0700.
    const std::uint16_t first = static_cast<std::uint16_t>(smbus_base & ~(window_ports - 1u));
    if (!ports->grant_window(first, error)) {
        std::string what = "no access to the I/O ports 0x" + Hex_Str(first, 4) + "-0x" +
                           Hex_Str(static_cast<std::uint16_t>(first + window_ports - 1), 4) + " of the SMBus host (" +
                           std::strerror(error) + ")";
        if (error == ENOSYS)
            what += ": this kernel offers no ioperm; real ports cannot be reached here, try --simulate";
        else if (error == EPERM)
            what += ": run as root, or grant the capabilities once with: setcap cap_sys_rawio,cap_sys_admin+ep " + program +
                    " (a kernel in lockdown refuses port access to everyone)";
        result.error = what;
        return result;
    }
    result.backend = std::move(ports);
#else
    (void)program;
    (void)smbus_base;
    result.error = "real I/O ports are supported only on x86 builds; try --simulate";
#endif
    return result;
}
