#pragma once
// The PIIX4/ICH SMBus host block: its registers and bits, and the bounds
// the bus side keeps, for the bus side and the simulated PC alike.
#include <chrono>
#include <cstdint>

namespace smbus {
// Host register block, relative to the base.
inline constexpr std::uint16_t host_status = 0;
inline constexpr std::uint16_t host_control = 2;
inline constexpr std::uint16_t host_command = 3;
inline constexpr std::uint16_t transmit_address = 4;
inline constexpr std::uint16_t host_data0 = 5;
inline constexpr std::uint16_t host_data1 = 6;
inline constexpr std::uint16_t block_data = 7;
inline constexpr std::uint16_t block_size = 8;  // ports the host block spans
// The PC's legacy devices sit below 0x100 (interrupt and DMA controllers,
// timer, keyboard controller, CMOS clock): a base there is firmware junk,
// and driving it would write to them.
inline constexpr std::uint16_t lowest_base = 0x0100;

// Host status bits. Bits 1..4 latch until written back as ones.
inline constexpr std::uint8_t status_busy = 0x01;
inline constexpr std::uint8_t status_interrupt = 0x02;  // cycle completed
inline constexpr std::uint8_t status_device_error = 0x04;  // no acknowledge
inline constexpr std::uint8_t status_bus_collision = 0x08;
inline constexpr std::uint8_t status_failed = 0x10;  // ended by the kill bit
inline constexpr std::uint8_t status_flags = 0x1E;

// Host control bits.
inline constexpr std::uint8_t control_kill = 0x02;
inline constexpr std::uint8_t control_protocol_mask = 0x1C;
inline constexpr std::uint8_t control_byte_data = 0x08;
inline constexpr std::uint8_t control_start = 0x40;

inline constexpr std::uint8_t address_read = 0x01;  // low bit of the transmit address

// A cycle that loses the bus to another master (the collision flag) is run
// again, as the kernel's i2c-i801 has its core retry it; after this many it
// counts as failed.
inline constexpr int collision_tries = 3;

// How long a busy host is polled before the cycle is given up and killed.
// Intel's ICH drivers allow a busy host about 200 ms.
inline constexpr std::chrono::milliseconds busy_bound{200};
// The sleep between two looks at a busy host, as the kernel's i2c-i801 and
// i2c-piix4 sleep (250..500 us), where a tight loop would keep a slow CPU
// spinning for the rest of each cycle's bits on the wire: at most this much
// is added to a cycle's end. The upper end: on these south bridges' 16 kHz
// bus a byte read (2.4 ms) and a write (1.8 ms) are seen done at the same
// poll as with 250 us, after half the wake-ups.
inline constexpr std::chrono::microseconds busy_poll_interval{500};
}  // namespace smbus
