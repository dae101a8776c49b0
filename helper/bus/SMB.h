#pragma once
// SMBus byte-data cycles on the PIIX4/ICH host controller at a given I/O base.
#include <chrono>
#include <cstdint>
#include <vector>

#include "helper/bus/Bus_Clock.h"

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

void SMBus_Wait_Ready(std::uint16_t base);
void SMBus_Wait_Done(std::uint16_t base);
std::uint16_t SMBus_Transaction(std::uint16_t base, std::uint8_t command, std::uint8_t slave, std::uint8_t read);
std::uint16_t SMBus_Read_Byte(std::uint16_t base, std::uint8_t command, std::uint8_t slave);
void SMBus_Write_Byte(std::uint16_t base, std::uint8_t command, std::uint8_t slave, std::uint8_t value);

// How many busy waits have been given up (and the cycle killed) since start.
// The callers compare it before and after a sequence and report a new stretch once.
std::uint64_t SMBus_Timeouts();

// The 7-bit addresses whose cycles ended with the device-error flag (no
// acknowledge) since the sequence began, in ascending order. Read from the
// status the cycle's own wait already read: no port access is added.
std::vector<std::uint8_t> SMBus_No_Answer();

// The 7-bit addresses whose cycles, since the sequence began, the host
// ended as failed or lost to another master on every try: their bytes are
// no readings. Through the kernel's adapter: EIO and EAGAIN.
std::vector<std::uint8_t> SMBus_Bus_Faults();

// Marks the start of a bus sequence (the chip stage, one readout). Once a
// wait of a sequence has run into the busy bound, its later waits give up at
// once instead of waiting again: a host that does not answer costs a
// sequence one bound, not one per cycle. The next sequence tries afresh.
void SMBus_Begin_Sequence();

// While set, every byte operation returns at once without touching the bus
// (a read gives 0): a sequence under way then ends at the next cycle
// boundary. The window sets it to close in the middle of a readout.
void SMBus_Stop_Sequence(bool stop);

// The kernel's adapter in place of the host's ports (nullptr: the ports).
// Byte operations then go through it: its timeouts count as the bound's,
// an address nobody acknowledges is said in SMBus_No_Answer, and an address
// a kernel client has claimed is never read or written.
class Smbus_Adapter;
void Install_Smbus_Adapter(Smbus_Adapter* adapter);
// The addresses a kernel client holds (EBUSY), as met so far.
std::vector<std::uint8_t> SMBus_Claimed();
// Ends a sequence on the adapter: the next selects its addresses afresh.
void SMBus_End_Sequence();

