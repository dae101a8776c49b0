#include "helper/Bus_Open.h"

#include <cstdlib>
#include <cstring>

#include "helper/Pci_Stage.h"
#include "helper/bus/Named_Lock.h"

std::optional<std::string> Open_Session_Bus(const Bus_Request& request, Opened_Bus& bus)
{
    Port_Backend* ports = request.simulated;
    bus.simulated_ = ports != nullptr;
    if (!bus.simulated_) {
        Bus_Choice chosen = Choose_Bus(request.mode, std::string(kernel_bus::sysfs_root), request.program, request.hwmon_device);
        if (!chosen.backend) return chosen.error;
        bus.note_ = std::move(chosen.note);
        bus.hwmon_ = std::move(chosen.hwmon);
        bus.backend_ = std::move(chosen.backend);
        bus.adapter_ = std::move(chosen.adapter);
        bus.adapter_number_ = chosen.adapter_number;
        if (!request.i2c_device.empty()) {
            // A test's own adapter (i2c-stub) in place of the controller's.
            bus.adapter_ = Open_I2c_Device(request.i2c_device);
            bus.adapter_number_ = std::atoi(request.i2c_device.c_str() + std::strlen("/dev/i2c-"));
        }
        bus.base_refused_ = std::move(chosen.base_refused);
        bus.walked_ = std::move(chosen.walked);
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
    bus.lock_dir_ = request.lock_dir.value_or(bus.simulated_ ? std::string() : std::string(named_lock::machine_dir));
    bus.lock_trace_ = request.lock_trace;
    bus.lock_wait_ = request.lock_wait;
    return std::nullopt;
}

Session_Setup Opened_Bus::session_setup() const
{
    Session_Setup s;
    s.lock_dir = lock_dir_;
    s.lock_trace = lock_trace_;
    s.lock_wait = lock_wait_;
    s.after_pci_stage = Keep_Only_Granted_Ports;
    s.base_refused = base_refused_;
    s.walked = walked_;
    // On the real ports: the kernel's sysfs to watch for a driver that binds
    // to the controller.
    if (!simulated_ && !adapter_ && !hwmon_) s.ports_sysfs = std::string(kernel_bus::sysfs_root);
    s.hwmon = hwmon_;
    if (adapter_) {
        s.adapter = adapter_.get();
        s.adapter_number = adapter_number_;
    }
    return s;
}
