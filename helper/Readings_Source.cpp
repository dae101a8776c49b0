#include "helper/Readings_Source.h"

#include <algorithm>

#include "common/Display.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/winbond.h"

Chip_Stage Register_Source::identify()
{
    Chip_Stage s;
    Chip_Info found;
    s.bus = runner_.run(base_, [&] { found = Get_Chip_Info(base_, winbond::chip_address); });
    if (!Ran(s.bus)) return s;
    s.chip = found;
    // Read all the same, with the conversions of no named chip; but said,
    // and marked, so that nobody takes its bytes for a monitor chip's.
    const auto has = [](const std::vector<std::uint8_t>& v) {
        return std::find(v.begin(), v.end(), winbond::chip_address) != v.end();
    };
    if (!Chip_Known(found) && !s.bus.host_stuck && !has(s.bus.no_answer) && !has(s.bus.bus_fault)) {
        s.unknown = true;
        s.notes.push_back(Unknown_Chip_Line(found));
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
    std::string note;
    const Chip_Identity id = Hwmon_Identify(device_, &note);
    flags_ = id.flags;
    s.chip = id.chip;
    if (!note.empty()) s.notes.push_back(note);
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
    std::vector<std::string> notes;
    s.readout = Hwmon_Read(device_, flags_, &notes);
    // A fan's line is said once, however its speed moves: keyed by what it
    // says of which fan ("...shows Fan 1", "...divides Fan 3"), not its numbers.
    for (std::string& n : notes) {
        const auto fan = n.find("Fan ");
        const std::string key = fan == std::string::npos ? n : n.substr(0, fan + 5);
        if (notes_said_.insert(key).second) s.notes.push_back(std::move(n));
    }
    return s;
}

Byte_Read Hwmon_Source::get(std::uint8_t, std::uint8_t)
{
    Byte_Read b;
    b.held_by = device_.driver;
    return b;
}
