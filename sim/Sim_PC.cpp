/*
 * Turns port reads and writes of 8 to 32 bits into accesses to PCI configuration space and to a
 * simulated SMBus host. A dword written to the configuration address port is latched and selects
 * what the data ports reach; other accesses are split into bytes and routed by port number.
 * Writing the start bit to the host's control register begins a cycle, and polling the status
 * register is what normally finishes it and moves the byte to or from a device. Devices and PCI
 * functions must be set up before the ports are driven.
 */
#include "sim/Sim_PC.h"

#include "ports/Pci_Registers.h"
#include "ports/Bus_Clock.h"
#include "ports/Smbus_Registers.h"

namespace sim {

std::uint8_t Smbus_Host::read(std::uint16_t offset)
{
    switch (offset) {
    case smbus::host_status:
        // Busy shows for busy_polls reads after the start, as on real hosts
        // (and QEMU's), where the first poll nearly always finds it still
        // set, and until the cycle's last bit has left the wire.
        if ((status & smbus::status_busy) && running && !stuck_busy) {
            if (busy_left > 0) {
                --busy_left;
                return status;
            }
            // Completion is lazy: the device is accessed and data0 filled during this status read,
            // so a caller that skips polling finds the old data0.
            if (Bus_Time().now() >= busy_until) complete();
        }
        return status;
    case smbus::host_control: return static_cast<std::uint8_t>(control & ~smbus::control_start);
    case smbus::host_command: return command;
    case smbus::transmit_address: return address;
    case smbus::host_data0: return data0;
    case smbus::host_data1: return data1;
    case smbus::block_data: return block;
    default: return 0xFF;
    }
}

void Smbus_Host::write(std::uint16_t offset, std::uint8_t value)
{
    switch (offset) {
    case smbus::host_status:
        // Ones clear flags and zeros leave them, so writing back the value just read acknowledges
        // the flags it showed.
        status = static_cast<std::uint8_t>(status & ~(value & smbus::status_flags));
        break;
    case smbus::host_control:
        // The protocol bits must be stored before start(), which derives the cycle's length from
        // them. The start bit is a trigger and is not kept.
        control = static_cast<std::uint8_t>(value & ~smbus::control_start);
        // Kill wins over a start bit in the same write. It drops the cycle before complete() runs,
        // so no device sees it.
        if (value & smbus::control_kill) {
            if (status & smbus::status_busy) {
                status = static_cast<std::uint8_t>((status & ~smbus::status_busy) | smbus::status_failed);
                busy_left = 0;
                running = false;
            }
        } else if ((value & smbus::control_start) && !(status & smbus::status_busy)) {
            start();
        }
        break;
    case smbus::host_command: command = value; break;
    case smbus::transmit_address: address = value; break;
    case smbus::host_data0: data0 = value; break;
    case smbus::host_data1: data1 = value; break;
    case smbus::block_data: block = value; break;
    default: break;
    }
}

void Smbus_Host::reset()
{
    // Only registers and the cycle in progress are cleared; the behaviour settings, collide_next,
    // cycles and wire_ns carry over.
    status = control = command = address = data0 = data1 = block = 0;
    busy_left = 0;
    running = false;
    for (auto* d : devices) d->reset();
}

void Smbus_Host::start()
{
    ++cycles;
    // Called before the busy state and the length are set, so a callback that sets collide_next
    // makes this very cycle collide.
    if (on_start) on_start(cycles);
    running = true;
    status |= smbus::status_busy;
    busy_left = busy_polls;
    // At 16384 Hz a 39-bit read takes 2380371 ns. The zero test also avoids dividing by zero.
    const auto wire = clock_hz == 0 ? std::chrono::nanoseconds(0)
                                    : std::chrono::nanoseconds(1000000000ull * cycle_bits() / clock_hz);
    busy_until = Bus_Time().now() + wire;
    wire_ns += static_cast<std::uint64_t>(wire.count());
    // With no polls and no wire time the cycle ends inside the control write, and the first status
    // read already shows its result.
    if (busy_left == 0 && wire.count() == 0 && !stuck_busy) complete();
}

// How long the cycle just started holds the bus, in bits.
unsigned Smbus_Host::cycle_bits() const
{
    // These tests follow the order in complete(), so the time matches the outcome; collide_next is
    // still uncounted here.
    if (collision || collide_next > 0) return unanswered_cycle_bits;
    if ((control & smbus::control_protocol_mask) != smbus::control_byte_data) return unanswered_cycle_bits;
    if (!device_at(static_cast<std::uint8_t>(address >> 1))) return unanswered_cycle_bits;
    return (address & smbus::address_read) ? read_cycle_bits : write_cycle_bits;
}

Smbus_Device* Smbus_Host::device_at(std::uint8_t address7) const
{
    // Devices are asked each time because a chip can change its address through its own registers.
    // On overlap the first attached wins.
    for (auto* d : devices)
        if (d->answers(address7)) return d;
    return nullptr;
}

// Adds one outcome flag per cycle. Flags from earlier cycles stay set until the driver clears
// them, and the registers are used as they stand now, not as they were at the start.
void Smbus_Host::complete()
{
    status = static_cast<std::uint8_t>(status & ~smbus::status_busy);
    running = false;
    if (collision || collide_next > 0) {
        // Another master won the arbitration: nothing was transferred.
        if (collide_next > 0) --collide_next;
        status |= smbus::status_bus_collision;
        return;
    }
    if ((control & smbus::control_protocol_mask) != smbus::control_byte_data) {
        // Only byte-data cycles are modelled; anything else ends as failed.
        status |= smbus::status_failed;
        return;
    }
    const auto address7 = static_cast<std::uint8_t>(address >> 1);
    Smbus_Device* device = device_at(address7);
    if (!device) {
        // Nobody acknowledged the address: device error, data untouched.
        status |= smbus::status_device_error;
        return;
    }
    if (address & smbus::address_read)
        data0 = device->read_byte(address7, command);
    else
        device->write_byte(address7, command, data0);
    status |= smbus::status_interrupt;
}

void Pc::attach(std::unique_ptr<Smbus_Device> device)
{
    // The host borrows the pointer that the Pc owns, so it must be taken before the move.
    // Attaching does not load power-on contents; reset() does.
    smbus.devices.push_back(device.get());
    devices.push_back(std::move(device));
}

void Pc::reset()
{
    // PCI configuration dwords written through the ports survive a reset, as does the recording
    // switch.
    config_address_ = 0;
    smbus.reset();
    record.clear();
}

Pci_Function* Pc::addressed_function()
{
    // For example, 0x8000FB20 selects bus 0, device 31, function 3, register 0x20.
    if (!(config_address_ & pci::config_enable)) return nullptr;
    const auto bus = static_cast<std::uint8_t>((config_address_ >> 16) & 0xFF);
    const auto device = static_cast<std::uint8_t>((config_address_ >> 11) & 0x1F);
    const auto function = static_cast<std::uint8_t>((config_address_ >> 8) & 0x7);
    for (auto& f : functions)
        if (f.bus == bus && f.device == device && f.function == function) return &f;
    return nullptr;
}

std::uint8_t Pc::in_byte(std::uint16_t port)
{
    if (port >= pci::config_data_port && port < pci::config_data_port + 4) {
        const Pci_Function* f = addressed_function();
        std::uint32_t dword = pci::no_function;
        if (f) {
            const auto reg = static_cast<std::uint8_t>(config_address_ & 0xFC);
            // A lookup with find keeps reads from adding registers to the map.
            const auto it = f->config.find(reg);
            dword = it == f->config.end() ? 0 : it->second;
        }
        return static_cast<std::uint8_t>(dword >> (8u * (port - pci::config_data_port)));
    }
    if (smbus_base && port >= *smbus_base && port < *smbus_base + smbus::block_size)
        return smbus.read(static_cast<std::uint16_t>(port - *smbus_base));
    return 0xFF;  // nothing decodes the port: the bus floats high
}

void Pc::out_byte(std::uint16_t port, std::uint8_t value)
{
    if (port >= pci::config_data_port && port < pci::config_data_port + 4) {
        if (Pci_Function* f = addressed_function()) {
            const auto reg = static_cast<std::uint8_t>(config_address_ & 0xFC);
            const unsigned shift = 8u * (port - pci::config_data_port);
            // An absent register is created as 0, then one byte is merged: 0xAA at the second data
            // port turns 0x11223344 into 0x1122AA44.
            std::uint32_t& dword = f->config[reg];
            dword = (dword & ~(0xFFu << shift)) | (std::uint32_t{value} << shift);
        }
        return;
    }
    if (smbus_base && port >= *smbus_base && port < *smbus_base + smbus::block_size)
        smbus.write(static_cast<std::uint16_t>(port - *smbus_base), value);
}

std::uint32_t Pc::in(std::uint16_t port, unsigned width)
{
    std::uint32_t value = 0;
    if (port == pci::config_address_port && width == 32) {
        // Only a dword access reaches the address latch.
        value = config_address_;
    } else {
        for (unsigned i = 0; i < width / 8; ++i)
            value |= std::uint32_t{in_byte(static_cast<std::uint16_t>(port + i))} << (8 * i);
    }
    if (recording) record.push_back({Port_Dir::In, static_cast<std::uint8_t>(width), port, value});
    return value;
}

void Pc::out(std::uint16_t port, unsigned width, std::uint32_t value)
{
    // Logged before it takes effect, so an on_start callback already finds the triggering write in
    // the record.
    if (recording) record.push_back({Port_Dir::Out, static_cast<std::uint8_t>(width), port, value});
    if (port == pci::config_address_port && width == 32) {
        config_address_ = value;
        return;
    }
    // Wider stores land byte by byte on consecutive registers, low byte first.
    for (unsigned i = 0; i < width / 8; ++i)
        out_byte(static_cast<std::uint16_t>(port + i), static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace sim
