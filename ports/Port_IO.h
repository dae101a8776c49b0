#pragma once
// The port-access layer: the five operations through which every hardware
// access of the program passes, dispatched to one backend chosen at start
// (real x86 ports, or the simulated PC). Nothing above this layer knows which.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Faults.h"

enum class Port_Dir : std::uint8_t { In, Out };

// One port access, as the simulator records it and --trace prints it.
struct Port_Access {
    Port_Dir dir;
    std::uint8_t width;  // 8, 16 or 32
    std::uint16_t port;
    std::uint32_t value;
    bool operator==(const Port_Access&) const = default;
};

// "in8 0xE800 0x00", "out32 0x0CF8 0x80000000".
std::string Format_Port_Access(const Port_Access& access);

class Port_Backend {
public:
    virtual ~Port_Backend() = default;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
    virtual void out16(std::uint16_t port, std::uint16_t value) = 0;
    virtual std::uint32_t in32(std::uint16_t port) = 0;
    virtual void out32(std::uint16_t port, std::uint32_t value) = 0;
    // Makes ports [first, first + count) reachable from now on, while the
    // program may still ask for that; false when they cannot be had.
    virtual bool reserve(std::uint16_t first, unsigned count) { (void)first, (void)count; return true; }
    // Gives ports [first, first + count) back for good: later accesses to
    // them are refused, never granted again.
    virtual void give_back(std::uint16_t first, unsigned count) { (void)first, (void)count; }
    // A fault the backend met since the last call (an access it had to refuse),
    // as one line for the log; empty when there was none.
    virtual std::optional<Port_Refused> take_fault() { return {}; }
};

// Installs the backend that the five operations use (not owned; nullptr
// uninstalls). With none installed, reads float high and writes go nowhere.
void Install_Port_Backend(Port_Backend* backend);
Port_Backend* Installed_Port_Backend();

// Installs a backend for one scope and restores the previous one after it.
class Port_Backend_Scope {
public:
    explicit Port_Backend_Scope(Port_Backend* backend);
    ~Port_Backend_Scope();
    Port_Backend_Scope(const Port_Backend_Scope&) = delete;
    Port_Backend_Scope& operator=(const Port_Backend_Scope&) = delete;

private:
    Port_Backend* previous_;
};

// Forwards every access to an inner backend and shows it to a sink first
// (a read after it completes, so the value is the one read).
class Tracing_Backend final : public Port_Backend {
public:
    Tracing_Backend(Port_Backend& inner, std::function<void(const Port_Access&)> sink);
    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    std::uint32_t in32(std::uint16_t port) override;
    void out32(std::uint16_t port, std::uint32_t value) override;
    std::optional<Port_Refused> take_fault() override { return inner_.take_fault(); }
    bool reserve(std::uint16_t first, unsigned count) override { return inner_.reserve(first, count); }
    void give_back(std::uint16_t first, unsigned count) override { inner_.give_back(first, count); }

private:
    Port_Backend& inner_;
    std::function<void(const Port_Access&)> sink_;
};

std::uint8_t DlPortReadPortUchar(std::uint16_t port);
void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value);
void DlPortWritePortUshort(std::uint16_t port, std::uint16_t value);
std::uint32_t DlPortReadPortUlong(std::uint16_t port);
void DlPortWritePortUlong(std::uint16_t port, std::uint32_t value);

// Asks the installed backend for a block of ports ahead of their first use.
bool Reserve_Ports(std::uint16_t first, unsigned count);

// Gives a block of ports back to the installed backend for good.
void Give_Back_Ports(std::uint16_t first, unsigned count);

// What the installed backend refused since the last call; empty when nothing.
std::optional<Port_Refused> Take_Port_Fault();
