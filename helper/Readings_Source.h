#pragma once
// Where the chip's readings come from, chosen once at the start: its
// registers on the SMBus (the host's ports or the kernel's adapter, in
// sequences under the lock), or the kernel's hwmon driver that holds it.
// The session asks; no front end knows which one answers.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Faults.h"
#include "common/Readout.h"
#include "common/Records.h"
#include "helper/Sequence_Runner.h"
#include "helper/sensor/hwmon.h"

// The chip stage: the chip when it ran, what the sequence met, and what the
// source notes (with every stage; the front end's teller says each once).
struct Chip_Stage {
    std::optional<Chip_Info> chip;  // none: the stage did not run (bus.lock_held, ...)
    bool unknown = false;           // a device answered at 0x2D that is none of the chips Korvex knows
    Bus_Outcome bus;
    std::vector<Source_Note> notes;
};
struct Readout_Stage {
    std::optional<Sensor_Readout> readout;  // none: not run; the values are no readings
    Bus_Outcome bus;
    std::vector<Source_Note> notes;
};
// One byte of one register (--get).
struct Byte_Read {
    std::optional<std::uint16_t> value;  // none: not run, or refused
    Bus_Outcome bus;
    std::string held_by;  // a hwmon driver holds the chip: no byte is read behind its back
};

class Readings_Source {
public:
    virtual ~Readings_Source() = default;
    // Where the readings come from, said once at the start; none: the bus.
    virtual std::optional<Source_Note> note() const { return std::nullopt; }
    virtual Chip_Stage identify() = 0;
    virtual Readout_Stage read() = 0;
    virtual Byte_Read get(std::uint8_t slave, std::uint8_t command) = 0;
};

// The chip's registers at `base`, each stage one locked sequence.
class Register_Source final : public Readings_Source {
public:
    Register_Source(Sequence_Runner& runner, std::uint16_t base) : runner_(runner), base_(base) {}
    Chip_Stage identify() override;
    Readout_Stage read() override;
    Byte_Read get(std::uint8_t slave, std::uint8_t command) override;

private:
    Sequence_Runner& runner_;
    std::uint16_t base_;
};

// The kernel's hwmon driver: no cycle of ours on its bus.
class Hwmon_Source final : public Readings_Source {
public:
    explicit Hwmon_Source(Hwmon_Device device) : device_(std::move(device)) {}
    std::optional<Source_Note> note() const override { return Hwmon_Source_Note(device_); }
    Chip_Stage identify() override;
    Readout_Stage read() override;
    Byte_Read get(std::uint8_t slave, std::uint8_t command) override;

private:
    Hwmon_Device device_;
    Chip_Flags flags_;  // the driver's name for the chip, as the identification gave it
};
