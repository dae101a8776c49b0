// The kernel's hwmon driver holds the monitor chip: it switches the chip's
// banks between our cycles, so the chip is read through its attributes or
// not at all, and no bus is used.
#include "helper/bus/Privileges.h"
#include "helper/source/Machine_View.h"

std::optional<Bus_Choice> Hwmon_Detect(const Machine_View& v)
{
    Bus_Choice choice;
    if (v.held && (v.mode == Bus_Mode::Auto || v.mode == Bus_Mode::Hwmon)) {
        Take_The_View_Alone(v, choice);
        choice.note = Note_Line(Hwmon_Source_Note(*v.held));
        choice.hwmon = v.held;
        return choice;
    }
    if (v.mode == Bus_Mode::Hwmon) {
        choice.error = "no kernel hwmon driver holds the monitor chip (w83781d on the SMBus at 0x2D, or w83627hf): "
                       "load it with sudo modprobe w83781d (sensors-detect finds which), or use --bus=auto";
        return choice;
    }
    if (v.held && v.held->driver == hwmon::isa_driver) {
        choice.error = "the kernel's driver " + v.held->driver + " holds the monitor chip through its ISA ports: the SMBus "
                       "would switch its banks behind the driver's back. Use --bus=auto or --bus=hwmon to read it through "
                       "the driver";
        return choice;
    }
    return std::nullopt;
}
