#pragma once
// A simulated PC at register level: PCI configuration mechanism #1, the
// PIIX4/ICH SMBus host controller, and SMBus devices that answer bytes.
// It models hardware only; the program reaches it through a port backend.
#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ports/Port_IO.h"

namespace sim {

// A device on the simulated SMBus. The host controller runs the protocol;
// a device only answers the byte cycles addressed to it.
class Smbus_Device {
public:
    virtual ~Smbus_Device() = default;
    virtual bool answers(std::uint8_t address) const = 0;
    virtual std::uint8_t read_byte(std::uint8_t address, std::uint8_t command) = 0;
    virtual void write_byte(std::uint8_t address, std::uint8_t command, std::uint8_t value) = 0;
    virtual void reset() {}
};

// 256 byte registers that read back what was written.
struct Register_Device final : Smbus_Device {
    std::uint8_t address = 0;
    std::array<std::uint8_t, 256> power_on{};
    std::array<std::uint8_t, 256> regs{};

    bool answers(std::uint8_t a) const override { return a == address; }
    std::uint8_t read_byte(std::uint8_t, std::uint8_t command) override { return regs[command]; }
    void write_byte(std::uint8_t, std::uint8_t command, std::uint8_t value) override { regs[command] = value; }
    void reset() override { regs = power_on; }
};

// The SMBus clock of the PIIX4 and ICH family: their SMBus logic runs from
// the 32.768 kHz RTC clock (the ICH's device time-out of 25 ms is 800 of its
// ticks), and SMBCLK is taken as half of it.
inline constexpr unsigned smbus_clock_hz = 16384;
// Bits on the wire of a byte-data cycle: start, address + ack, command +
// ack, (for a read: repeated start, address + ack,) data + ack, stop. A
// cycle nobody acknowledges ends after its address; a lost arbitration
// within it.
inline constexpr unsigned read_cycle_bits = 1 + 9 + 9 + 1 + 9 + 9 + 1;
inline constexpr unsigned write_cycle_bits = 1 + 9 + 9 + 9 + 1;
inline constexpr unsigned unanswered_cycle_bits = 1 + 9 + 1;

// The host register block of the PIIX4 and ICH family, by offset from its base.
struct Smbus_Host {
    // Behaviour.
    unsigned clock_hz = smbus_clock_hz;  // the bus's clock; 0: a cycle takes no time
    unsigned busy_polls = 1;  // status reads that still show busy after a start
    bool stuck_busy = false;  // a started cycle never ends until killed
    bool collision = false;   // every cycle ends in a bus collision
    unsigned collide_next = 0;  // the next this many cycles end in one, then they complete again
    std::vector<Smbus_Device*> devices;

    // Registers.
    std::uint8_t status = 0;
    std::uint8_t control = 0;
    std::uint8_t command = 0;
    std::uint8_t address = 0;
    std::uint8_t data0 = 0;
    std::uint8_t data1 = 0;
    std::uint8_t block = 0;
    unsigned busy_left = 0;
    bool running = false;  // a cycle this host started is on the wire (a busy flag set by hand stays)
    std::chrono::steady_clock::time_point busy_until{};  // the cycle's last bit, on the bus clock
    std::uint64_t cycles = 0;  // cycles started, for tests
    // Tests: told each cycle's number as it starts, on the thread that drives
    // the host, so that a test can act at a chosen cycle rather than after a
    // margin of time.
    std::function<void(std::uint64_t)> on_start;
    std::uint64_t wire_ns = 0;  // their time on the wire, for benchmarks

    std::uint8_t read(std::uint16_t offset);
    void write(std::uint16_t offset, std::uint8_t value);
    void reset();

private:
    void start();
    void complete();
    unsigned cycle_bits() const;
    Smbus_Device* device_at(std::uint8_t address7) const;
};

struct Pci_Function {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    std::map<std::uint8_t, std::uint32_t> config;  // dword registers; absent ones read 0
};

class Pc {
public:
    std::vector<Pci_Function> functions;
    std::optional<std::uint16_t> smbus_base;  // where the host block answers, if any
    Smbus_Host smbus;
    std::vector<std::unique_ptr<Smbus_Device>> devices;  // attached to smbus in order

    bool recording = false;  // keep every port access in `record`
    std::vector<Port_Access> record;

    std::uint32_t in(std::uint16_t port, unsigned width);
    void out(std::uint16_t port, unsigned width, std::uint32_t value);
    std::uint32_t config_address() const { return config_address_; }
    void attach(std::unique_ptr<Smbus_Device> device);
    void reset();

private:
    std::uint8_t in_byte(std::uint16_t port);
    void out_byte(std::uint16_t port, std::uint8_t value);
    Pci_Function* addressed_function();

    std::uint32_t config_address_ = 0;
};

// The port backend that puts a simulated PC under the five port operations.
class Pc_Backend final : public Port_Backend {
public:
    explicit Pc_Backend(Pc& pc) : pc_(pc) {}
    std::uint8_t in8(std::uint16_t port) override { return static_cast<std::uint8_t>(pc_.in(port, 8)); }
    void out8(std::uint16_t port, std::uint8_t value) override { pc_.out(port, 8, value); }
    void out16(std::uint16_t port, std::uint16_t value) override { pc_.out(port, 16, value); }
    std::uint32_t in32(std::uint16_t port) override { return pc_.in(port, 32); }
    void out32(std::uint16_t port, std::uint32_t value) override { pc_.out(port, 32, value); }

private:
    Pc& pc_;
};

}  // namespace sim
