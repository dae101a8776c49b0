#pragma once
// The one runner of locked SMBus sequences, shared by the console tool and
// the bus helper.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Display.h"
#include "common/Protocol.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/SMB.h"
#include "helper/bus/PCI.h"
#include "helper/sensor/winbond.h"

class Sequence_Runner;
// One readout of the chip at `base` in a locked sequence: `readout` gets
// what it read, with the readings of devices that were silent or are a
// kernel client's marked as such.
proto::Bus_Outcome Run_Readout(Sequence_Runner& session, std::uint16_t base, Sensor_Readout& readout);
// The marking alone, for a readout run in a sequence of the caller's.
void Mark_Outcome(Sensor_Readout& readout, const proto::Bus_Outcome& outcome);

// A device a kernel client has claimed on i2c-`adapter_number`, with the
// drivers the kernel's `sysfs` names for it (-1: none looked for).
Claimed_Device Claimed_By(const std::string& sysfs, int adapter_number, std::uint8_t address);

// The two named locks of the machine and the runner of every SMBus
// sequence under the SMBus one. Open it only once the ports are granted and
// every capability is gone: its paths may come from the command line.
class Sequence_Runner {
public:
    // An empty lock_dir takes no lock at all: a simulated PC is not the
    // machine's bus, and nothing else drives it.
    Sequence_Runner(std::string_view lock_dir, std::chrono::milliseconds lock_wait, const std::string& lock_trace = {});

    // Why the ISA lock could not be opened, where it could not (it is only
    // held open; the SMBus lock's troubles come in each sequence's outcome).
    std::optional<Lock_Refusal> isa_lock_refusal() const;
    const std::string& smbus_lock_path() const { return smbus_.path(); }

    // Runs one sequence on the host at `base` under the SMBus lock. When
    // another program keeps the lock past the bound, or the lock cannot be
    // had at all (lock_refused says why), the sequence does not run. When a stop is asked for during it, it ends at the next cycle
    // boundary and the chip is put back in bank 0 before the lock goes.
    proto::Bus_Outcome run(std::uint16_t base, const std::function<void()>& sequence);

    // Asks the sequence under way to end at its next cycle boundary. A stop
    // asked again while the chip is being put back changes nothing.
    void request_stop();
    bool stop_requested() const { return stop_requested_; }

    // On the ports: before each sequence, whether a kernel driver has bound
    // to `controller` since the start (udev or an administrator may load one
    // at any time). Once one has, its ports are left for good: no sequence
    // runs again, and the outcome says why.
    void leave_ports_when_bound(std::string sysfs, const PCI_Info& controller);
    // On the kernel's adapter i2c-`adapter_number`: the devices its clients
    // hold are told with the drivers `sysfs` names for them.
    void name_claimed_through(std::string sysfs, int adapter_number);
    // The kernel's adapter this runner's sequences go through, in place of
    // the host's ports (not owned). Without one, the runner takes the
    // adapter installed when it was made (tests install theirs). Before and
    // after each sequence the runner asks whether the kernel has taken it
    // away; once it has, its node is closed at once (the kernel's unbind
    // waits for that), no sequence runs again, and the outcome says why.
    void drive_through(Smbus_Adapter* adapter);

    void close();

private:
    Named_Lock isabus_;
    Named_Lock smbus_;
    std::chrono::milliseconds lock_wait_;
    bool locking_;
    bool in_sequence_ = false;
    bool restoring_ = false;
    bool stop_requested_ = false;
    std::string watched_sysfs_;  // empty: not on the ports
    std::string claimed_sysfs_;
    int adapter_number_ = -1;
    PCI_Info controller_;
    void look_for_driver(std::uint16_t base);
    std::optional<Driver_Taken> driver_bound_;  // once a driver took the controller
    // On the kernel's adapter: whether it has gone, seen before and after
    // each sequence; its node is closed the moment it is seen.
    bool adapter_gone();
    std::optional<std::string> adapter_left_;
    Smbus_State bus_ = Smbus_State::for_installed_adapter();  // what the bus layer keeps of its sequences
};
