#pragma once
// SMBus byte-data cycles on the PIIX4/ICH host controller at a given I/O base.
#include <chrono>
#include <cstdint>
#include <vector>

#include "ports/Bus_Clock.h"
#include "ports/Smbus_Registers.h"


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
// boundary. The runner sets it when a stop is asked for (the window closing
// in the middle of a readout, a stop signal).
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

