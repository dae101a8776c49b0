#pragma once
// The bus side of the monitor: the start-up stages and the one runner of
// locked SMBus sequences, shared by the console tool and the bus helper.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Display.h"
#include "common/Protocol.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/PCI.h"
#include "helper/sensor/hwmon.h"
#include "helper/sensor/winbond.h"

using Log_Line = std::function<void(std::string_view)>;

// Logs "Scan PCI ...", walks the configuration space and logs the outcome:
// "Scan PCI ended ..." with a controller, the two not-found lines without.
// A controller whose base the kernel shows belonging elsewhere
// (`base_refused`, Bus_Choice's line) is logged with it and not used.
// `why_not_used`, when given, gets that line, or the legacy-base one.
PCI_Info Run_PCI_Stage(const Log_Line& log, const std::string& base_refused = {}, std::string* why_not_used = nullptr);

// Grants the SMBus host block's ports (when a controller was found) while
// the program may still ask for ports, gives the configuration ports
// 0xCF8-0xCFF back, then gives up every capability: from here on the SMBus
// block is all it can reach. Returns a line to report when something
// failed, else "".
std::string Keep_Only_Granted_Ports(const PCI_Info& found);

// Asks the kernel for 1 ms sleeps that end on time: the default timer slack
// of 50 us would add to each of a readout's 38 sleeps.
void Ask_For_Precise_Sleeps();

// Which way to the SMBus: the host's ports, or the kernel's adapter where a
// kernel driver owns the controller. Never both: a driver bound there means
// no second master beside it.
enum class Bus_Mode { Auto, Ports, Kernel, Hwmon };
struct Bus_Choice {
    std::unique_ptr<Port_Backend> backend;  // the configuration space (and, on ports, the host)
    std::unique_ptr<Smbus_Adapter> adapter;  // the kernel's adapter; null on the ports
    std::string error;                      // one line: why neither can be used, and what mends it
    std::string note;                       // one line to say before the run, with a backend
    std::string base_refused;               // the kernel shows the found base belonging elsewhere: not driven
    int adapter_number = -1;
    // A kernel hwmon driver holds the monitor chip: it is read through that
    // driver's attributes, and the bus is not used at all.
    std::optional<Hwmon_Device> hwmon;
};
// `program` is named in the ports' setcap hint. On the kernel's adapter
// and on a hwmon driver every capability is dropped here: they need none.
// Auto takes the hwmon driver wherever one holds the chip; `hwmon_dir`
// (tests) names the driver's device instead of looking for it.
Bus_Choice Choose_Bus(Bus_Mode mode, const std::string& sysfs, const std::string& program, const std::string& hwmon_dir = {});

class Bus_Session;
// One readout of the chip at `base` in a locked sequence: `readout` gets
// what it read, with the readings of devices that were silent or are a
// kernel client's marked as such.
proto::Bus_Outcome Run_Readout(Bus_Session& session, std::uint16_t base, Sensor_Readout& readout);
// The marking alone, for a readout run in a sequence of the caller's.
void Mark_Outcome(Sensor_Readout& readout, const proto::Bus_Outcome& outcome);

// "the kernel driver lm75 drives the device at 0x48 ...": one line for a
// device a kernel client has claimed.
std::string Claimed_Line(const std::string& sysfs, int adapter_number, std::uint8_t address);

// The two named locks of the machine and the runner of every SMBus
// sequence under the SMBus one. Open it only once the ports are granted and
// every capability is gone: its paths may come from the command line.
class Bus_Session {
public:
    // An empty lock_dir takes no lock at all: a simulated PC is not the
    // machine's bus, and nothing else drives it.
    Bus_Session(std::string_view lock_dir, std::chrono::milliseconds lock_wait, const std::string& lock_trace = {});

    // A line for the ISA lock when it could not be opened (it is only held
    // open; the SMBus lock's troubles come in each sequence's outcome).
    std::vector<std::string> lock_errors() const;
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
    PCI_Info controller_;
    std::optional<Driver_Taken> driver_bound_;  // once a driver took the controller
};
