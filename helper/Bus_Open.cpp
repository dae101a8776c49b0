#include "helper/Bus_Open.h"

#include <cstdlib>
#include <cstring>

#include "helper/Pci_Stage.h"
#include "helper/bus/Named_Lock.h"

std::optional<std::string> Open_Session_Bus(const Bus_Request& request, Opened_Bus& bus)
{
    Session_Setup& s = bus.setup_;
    Port_Backend* ports = request.simulated;
    const bool simulated = ports != nullptr;
    if (!simulated) {
        Bus_Choice chosen = Choose_Bus(request.mode, std::string(kernel_bus::sysfs_root), request.program, request.hwmon_device);
        if (!chosen.backend) return chosen.error;
        bus.note_ = std::move(chosen.note);
        bus.backend_ = std::move(chosen.backend);
        bus.adapter_ = std::move(chosen.adapter);
        s.adapter_number = chosen.adapter_number;
        if (!request.i2c_device.empty()) {
            // A test's own adapter (i2c-stub) in place of the controller's.
            bus.adapter_ = Open_I2c_Device(request.i2c_device);
            s.adapter_number = std::atoi(request.i2c_device.c_str() + std::strlen("/dev/i2c-"));
        }
        s.base_refused = std::move(chosen.base_refused);
        s.walked = std::move(chosen.walked);
        // The source the choice found: the hwmon driver's attributes, or the
        // chip's registers on the host's ports (whose sysfs is watched for a
        // driver that binds to the controller) or on the kernel's adapter.
        if (chosen.hwmon) {
            bus.through_hwmon_ = true;
            s.source = [device = *chosen.hwmon](Sequence_Runner&, std::uint16_t) { return std::make_unique<Hwmon_Source>(device); };
        } else if (!bus.adapter_) {
            s.ports_sysfs = std::string(kernel_bus::sysfs_root);
        }
        s.adapter = bus.adapter_.get();
        ports = bus.backend_.get();
    }
    if (request.trace) {
        bus.tracer_ = std::make_unique<Tracing_Backend>(*ports, [trace = request.trace](const Port_Access& a) {
            trace(Format_Port_Access(a));
        });
        ports = bus.tracer_.get();
    }
    bus.scope_ = std::make_unique<Port_Backend_Scope>(ports);
    // A simulated PC is no machine's bus: it takes the machine's lock only
    // when a test names a directory for it.
    s.lock_dir = request.lock_dir.value_or(simulated ? std::string() : std::string(named_lock::machine_dir));
    s.lock_trace = request.lock_trace;
    s.lock_wait = request.lock_wait;
    s.after_pci_stage = Keep_Only_Granted_Ports;
    return std::nullopt;
}
