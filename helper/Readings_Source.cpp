#include "helper/Readings_Source.h"

#include <algorithm>

#include "common/Display.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"

Chip_Stage Register_Source::identify()
{
    Chip_Stage s;
    Chip_Info found;
    std::uint8_t chip_register = 0;
    s.bus = runner_.run(base_, [&] { found = Get_Chip_Info(base_, winbond::chip_address, chip_register); });
    if (!Ran(s.bus)) return s;
    s.chip = found;
    // Read all the same, with the conversions of no named chip; but said,
    // and marked, so that nobody takes its bytes for a monitor chip's. Bytes
    // that were never read (a kernel client holds the address, a stuck host,
    // no answer, failed cycles) are no chip's identity at all.
    const auto has = [](const std::vector<std::uint8_t>& v) {
        return std::find(v.begin(), v.end(), winbond::chip_address) != v.end();
    };
    const bool claimed = std::any_of(s.bus.claimed.begin(), s.bus.claimed.end(),
                                     [](const Claimed_Device& d) { return d.address == winbond::chip_address; });
    if (!Chip_Known(found) && !claimed && !s.bus.host_stuck && !has(s.bus.no_answer) && !has(s.bus.bus_fault)) {
        s.unknown = true;
        Source_Note n = Source_Note::Of(Source_Note::Kind::Unknown_Chip);
        n.vendor = found.VendorID;
        n.chip = chip_register;  // the register as read, bit 0 too
        s.notes.push_back(n);
    }
    return s;
}

Readout_Stage Register_Source::read()
{
    Readout_Stage s;
    Sensor_Readout readout;
    s.bus = Run_Readout(runner_, base_, readout);
    if (Ran(s.bus)) s.readout = readout;
    return s;
}

Byte_Read Register_Source::get(std::uint8_t slave, std::uint8_t command)
{
    Byte_Read b;
    std::uint16_t value = 0;
    b.bus = runner_.run(base_, [&] { value = SMBus_Read_Byte(base_, command, slave); });
    if (Ran(b.bus)) b.value = value;
    return b;
}

Chip_Stage Hwmon_Source::identify()
{
    Chip_Stage s;
    std::optional<Source_Note> note;
    const Chip_Identity id = Hwmon_Identify(device_, &note);
    flags_ = id.flags;
    s.chip = id.chip;
    if (note) s.notes.push_back(*note);
    return s;
}

Readout_Stage Hwmon_Source::read()
{
    Readout_Stage s;
    // A driver that let go of the chip gives no readout; said once, and its
    // end when it holds it again.
    if (!Hwmon_Holds(device_)) {
        s.bus.driver_left = Driver_Taken{device_.driver, device_.dir};
        return s;
    }
    // Its notes with every readout, as data: the front end's teller says each once.
    s.readout = Hwmon_Read(device_, flags_, &s.notes);
    // And again after it: an unbind takes the driver link away before the
    // driver's attributes, so a link still there now means that every
    // attribute read was there; one gone means some may have been missing,
    // and the values left are no readout.
    if (!Hwmon_Holds(device_)) {
        s.readout.reset();
        s.notes.clear();
        s.bus.driver_left = Driver_Taken{device_.driver, device_.dir};
    }
    return s;
}

Byte_Read Hwmon_Source::get(std::uint8_t, std::uint8_t)
{
    Byte_Read b;
    b.held_by = device_.driver;
    return b;
}
