#pragma once
// The bus side of the monitor, written once: the PCI stage, the grant and
// the drop, the named locks, the chip stage, the readouts and the driver
// re-checks, for both front ends (the console tool and the window's bus
// helper), which only ask, format and print. Everything comes back as plain
// values: PCI_Info, Chip_Info, Sensor_Readout and each sequence's outcome.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/Pci_Stage.h"
#include "helper/Readings_Source.h"
#include "helper/Sequence_Runner.h"
#include "helper/sensor/hwmon.h"

// Makes the session's source once the locks are open: the chip's registers
// through `runner` at `base`, or what the choice of source found instead.
using Source_Maker = std::function<std::unique_ptr<Readings_Source>(Sequence_Runner& runner, std::uint16_t base)>;

struct Session_Setup {
    std::string lock_dir;  // empty: no machine-wide lock (a simulated PC)
    std::string lock_trace;
    std::chrono::milliseconds lock_wait = named_lock::helper_wait;
    // Run once the PCI stage is done, before anything from outside is read:
    // keeps the SMBus block, gives the rest back and drops privilege.
    // Returns a line to warn of, or "".
    std::function<std::string(const PCI_Info&)> after_pci_stage;
    std::string base_refused;  // why the controller found must not be driven, or ""
    std::optional<PCI_Info> walked;  // the walk the choice of source made, or none: the stage walks
    std::string ports_sysfs;   // on the real ports: the sysfs to watch for a driver binding to the controller
    Source_Maker source;       // none: the chip's registers on the bus
    Smbus_Adapter* adapter = nullptr;  // the kernel's adapter, in place of the host's ports (not owned)
    int adapter_number = -1;   // on the kernel's adapter: its i2c-N, whose clients' devices are named
};

// What the start did, for the front end to show.
struct Session_Start {
    PCI_Info found;              // SMBusAddress 0: no controller to drive
    std::string why_not_used;    // a controller found but not driven: the stage's log says it too
    std::string privilege;       // what the grant or the drop could not do, or ""
    std::optional<Lock_Refusal> isa_lock_refused;  // said once
    std::optional<Source_Note> source;  // the hwmon driver the readings come through
};

class Bus_Session {
public:
    explicit Bus_Session(Session_Setup setup);

    // The walk (its lines to `log`), the grant and the drop, and only then
    // the locks, whose paths may come from the command line.
    Session_Start start(const Log_Line& log);

    // Each stage through the source chosen at the start.
    Chip_Stage chip();
    Readout_Stage readout();
    Byte_Read get(std::uint8_t slave, std::uint8_t command);

    const std::string& smbus_lock_path() const;
    // Ends the sequence under way at its next cycle boundary.
    void request_stop();
    void close();

private:
    Session_Setup setup_;
    std::optional<Sequence_Runner> runner_;
    std::unique_ptr<Readings_Source> source_;
};
