#pragma once
// A simulated PC installed under the port operations for one test.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <utility>

#include "helper/bus/PCI.h"
#include "ports/Port_IO.h"
#include "helper/bus/Process_Messages.h"
#include "helper/bus/SMB.h"
#include "sim/Sim_PC.h"

// Virtual time: sleeps advance it, and every look at the clock moves it on a
// little, so a poll loop that watches the clock always reaches its bound.
class Virtual_Clock final : public Bus_Clock {
public:
    explicit Virtual_Clock(std::chrono::microseconds step = std::chrono::microseconds(10)) : step_(step) {}
    std::chrono::steady_clock::time_point now() override
    {
        t_ += step_;
        return t_;
    }
    void sleep(std::chrono::microseconds d) override { t_ += d; }
    std::chrono::microseconds elapsed() const { return std::chrono::duration_cast<std::chrono::microseconds>(t_ - start_); }

private:
    std::chrono::microseconds step_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point t_{};
};

class Sim_Test : public ::testing::Test {
protected:
    Sim_Test() : backend_(pc), scope_(&backend_)
    {
        Reset_PCI_State();
        Set_Bus_Clock(&clock);
        SMBus_Begin_Sequence();
        pc.recording = true;
        // The port order of a cycle is the matter here: the host is busy for
        // busy_polls reads alone, whatever its bits would take on the wire.
        pc.smbus.clock_hz = 0;
    }
    ~Sim_Test() override
    {
        Set_Bus_Clock(nullptr);
        Set_Process_Messages(nullptr);
    }

    void add_function(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                      std::initializer_list<std::pair<const std::uint8_t, std::uint32_t>> config)
    {
        pc.functions.push_back({bus, device, function, config});
    }

    // An SMBus host at `base` with a register device at `address`.
    sim::Register_Device& add_smbus(std::uint16_t base, std::uint8_t address)
    {
        pc.smbus_base = base;
        auto dev = std::make_unique<sim::Register_Device>();
        dev->address = address;
        auto& ref = *dev;
        pc.attach(std::move(dev));
        return ref;
    }

    sim::Pc pc;
    Virtual_Clock clock;

private:
    sim::Pc_Backend backend_;
    Port_Backend_Scope scope_;
};

inline Port_Access in8(std::uint16_t port, std::uint32_t v) { return {Port_Dir::In, 8, port, v}; }
inline Port_Access out8(std::uint16_t port, std::uint32_t v) { return {Port_Dir::Out, 8, port, v}; }
inline Port_Access out16(std::uint16_t port, std::uint32_t v) { return {Port_Dir::Out, 16, port, v}; }
inline Port_Access in32(std::uint16_t port, std::uint32_t v) { return {Port_Dir::In, 32, port, v}; }
inline Port_Access out32(std::uint16_t port, std::uint32_t v) { return {Port_Dir::Out, 32, port, v}; }

inline void PrintTo(const Port_Access& a, std::ostream* os) { *os << Format_Port_Access(a); }
