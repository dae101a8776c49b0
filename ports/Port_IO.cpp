/*
 * Routes port reads and writes through one process-wide backend pointer, which is not owned, so a
 * backend must outlive its installation. The free functions look the pointer up on every call, so
 * a swap takes effect at the next access. A tracing backend wraps another one and reports each
 * access to its sink on the way through.
 */
#include "ports/Port_IO.h"

#include <array>
#include <charconv>

#include "common/MyUtils.h"

namespace {

Port_Backend* installed = nullptr;


}  // namespace

std::string Format_Port_Access(const Port_Access& access)
{
    std::string line = access.dir == Port_Dir::In ? "in" : "out";
    line += std::to_string(access.width);
    line += ' ';
    line += "0x" + Hex_Str(access.port, 4);
    line += ' ';
    // Four bits to a hex digit: width 8 gives 2 digits, 16 gives 4 and 32 gives 8.
    line += "0x" + Hex_Str(access.value, static_cast<std::uint16_t>(access.width / 4));
    return line;
}

void Install_Port_Backend(Port_Backend* backend) { installed = backend; }
Port_Backend* Installed_Port_Backend() { return installed; }

// Nested scopes must end in reverse order, or the inner one puts back the backend of a scope
// already over.
Port_Backend_Scope::Port_Backend_Scope(Port_Backend* backend) : previous_(installed)
{
    installed = backend;
}
Port_Backend_Scope::~Port_Backend_Scope() { installed = previous_; }

Tracing_Backend::Tracing_Backend(Port_Backend& inner, std::function<void(const Port_Access&)> sink)
    : inner_(inner), sink_(std::move(sink))
{
}

std::uint8_t Tracing_Backend::in8(std::uint16_t port)
{
    const std::uint8_t v = inner_.in8(port);
    sink_({Port_Dir::In, 8, port, v});
    return v;
}
void Tracing_Backend::out8(std::uint16_t port, std::uint8_t value)
{
    // The sink runs before the write, so the trace already shows it if the write never returns.
    sink_({Port_Dir::Out, 8, port, value});
    inner_.out8(port, value);
}
void Tracing_Backend::out16(std::uint16_t port, std::uint16_t value)
{
    sink_({Port_Dir::Out, 16, port, value});
    inner_.out16(port, value);
}
std::uint32_t Tracing_Backend::in32(std::uint16_t port)
{
    const std::uint32_t v = inner_.in32(port);
    sink_({Port_Dir::In, 32, port, v});
    return v;
}
void Tracing_Backend::out32(std::uint16_t port, std::uint32_t value)
{
    sink_({Port_Dir::Out, 32, port, value});
    inner_.out32(port, value);
}

std::uint8_t DlPortReadPortUchar(std::uint16_t port)
{
    return installed ? installed->in8(port) : 0xFF;
}
void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value)
{
    if (installed) installed->out8(port, value);
}
void DlPortWritePortUshort(std::uint16_t port, std::uint16_t value)
{
    if (installed) installed->out16(port, value);
}
std::uint32_t DlPortReadPortUlong(std::uint16_t port)
{
    return installed ? installed->in32(port) : 0xFFFFFFFFu;
}
void DlPortWritePortUlong(std::uint16_t port, std::uint32_t value)
{
    if (installed) installed->out32(port, value);
}

// False with no backend, so a caller cannot take the ports as reserved when nothing would reach
// them.
bool Reserve_Ports(std::uint16_t first, unsigned count) { return installed ? installed->reserve(first, count) : false; }

void Give_Back_Ports(std::uint16_t first, unsigned count)
{
    if (installed) installed->give_back(first, count);
}

std::optional<Port_Refused> Take_Port_Fault() { return installed ? installed->take_fault() : std::nullopt; }
