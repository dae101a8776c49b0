/*
 * Carries a session from the PCI walk to its readings. start() builds the runner and then the
 * source, and chip(), readout() and get() go straight to that source, so start() must come first.
 * The lock path, stop and close calls may come earlier: the path is then empty and the other two
 * do nothing.
 */
#include "helper/Bus_Session.h"

#include "common/Display.h"

Bus_Session::Bus_Session(Session_Setup setup) : setup_(std::move(setup)) {}

Session_Start Bus_Session::start(const Log_Line& log)
{
    Session_Start s;
    s.found = Run_PCI_Stage(log, setup_.base_refused, &s.why_not_used, setup_.walked);
    if (setup_.after_pci_stage) s.privilege = setup_.after_pci_stage(s.found);
    runner_.emplace(setup_.lock_dir, setup_.lock_wait, setup_.lock_trace);
    s.isa_lock_refused = runner_->isa_lock_refusal();
    if (!setup_.ports_sysfs.empty()) runner_->leave_ports_when_bound(setup_.ports_sysfs, s.found);
    if (setup_.adapter) runner_->drive_through(setup_.adapter);
    // 0 is a valid adapter number, so only a negative one means none.
    if (setup_.adapter_number >= 0) runner_->name_claimed_through(std::string(kernel_bus::sysfs_root), setup_.adapter_number);
    source_ = setup_.source ? setup_.source(*runner_, s.found.SMBusAddress)
                            : std::make_unique<Register_Source>(*runner_, s.found.SMBusAddress);
    s.source = source_->note();
    return s;
}

Chip_Stage Bus_Session::chip() { return source_->identify(); }
Readout_Stage Bus_Session::readout() { return source_->read(); }
Byte_Read Bus_Session::get(std::uint8_t slave, std::uint8_t command) { return source_->get(slave, command); }

const std::string& Bus_Session::smbus_lock_path() const
{
    // Handed out by reference, so it has to outlive the call.
    static const std::string none;
    return runner_ ? runner_->smbus_lock_path() : none;
}

void Bus_Session::request_stop()
{
    if (runner_) runner_->request_stop();
}

void Bus_Session::close()
{
    if (runner_) runner_->close();
}
