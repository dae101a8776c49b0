// The kernel's adapter: a kernel driver owns the controller, so every cycle
// goes through its /dev/i2c-N, opened while the group still holds and kept.
#include "helper/bus/Privileges.h"
#include "helper/source/Machine_View.h"

std::optional<Bus_Choice> Kernel_Detect(const Machine_View& v)
{
    Bus_Choice choice;
    if (v.driver.empty()) {
        choice.error = "no kernel driver owns the SMBus controller at " + v.where +
                       ": load it (sudo modprobe i2c-piix4, or i2c-i801 on an ICH), or use --bus=ports";
        return choice;
    }
    if (v.adapter.number < 0) {
        choice.error = "the kernel driver " + v.driver + " owns the SMBus controller at " + v.where +
                       " but shows no i2c adapter for it; reload it: sudo modprobe -r " + Module_Of(v.driver) + " && sudo modprobe " +
                       Module_Of(v.driver);
        return choice;
    }
    if (const std::string problem = Dev_I2c_Problem(v.adapter.number); !problem.empty()) {
        choice.error = "the kernel driver " + v.driver + " owns the SMBus controller, and " + problem;
        return choice;
    }
    // The device node is opened now, while a set-group-id i2c still holds,
    // and kept; then no capability and no group is kept: it needs neither.
    choice.adapter = Open_Dev_I2c(v.adapter.number);
    Drop_All_Capabilities();
    choice.backend = std::make_unique<Sysfs_Config_Backend>(v.sysfs);
    choice.adapter_number = v.adapter.number;
    return choice;
}
