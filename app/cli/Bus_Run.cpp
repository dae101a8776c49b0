#include "app/cli/Bus_Run.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "app/cli/Console.h"
#include "common/Conversions.h"
#include "common/MyUtils.h"
#include "helper/sensor/winbond.h"

namespace cli {

namespace {
volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop_signal(int) { stop_requested = 1; }

// Asks for stop signals from the start of --watch; blocked but while the
// tool sleeps between readouts, so a readout under way always ends in order.
// Returns the mask for those sleeps.
sigset_t take_stop_signals()
{
    sigset_t stop_set, open_mask;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigprocmask(SIG_BLOCK, &stop_set, &open_mask);
    for (int sig : {SIGINT, SIGTERM}) sigdelset(&open_mask, sig);
    return open_mask;
}

}  // namespace

// The texts' decimal separator is the user's, read once the drop is done (Run).
Bus_Run::Bus_Run(const Options& o, Open_Bus& bus) : o_(o), bus_(bus) {}

// --get prints its byte alone, as i2cget does; the start-up is not shown.
void Bus_Run::log_line(std::string_view line) const
{
    if (!o_.json && !o_.get_slave) Out(line);
}

int Bus_Run::Run()
{
    // From the start, and blocked but while the tool sleeps between
    // readouts: a stop request waits for the sequence under way to end, so
    // the chip is always left in bank 0.
    if (o_.watch) {
        open_mask_ = take_stop_signals();
        Let_Stop_Signals_End_Writes(&open_mask_, &stop_requested);
    }
    log_line(startup::log_load_form);
    // The locks are opened as the window's helper opens them, so that other
    // monitors find both; only once the ports are granted and every
    // capability is gone, since their paths may come from the command line.
    session_ = std::make_unique<Bus_Session>(bus_.opened.session_setup());
    const Session_Start start = session_->start([this](std::string_view line) { log_line(line); });
    found_ = start.found;
    // A controller found but not driven: the text's log says it, JSON on stderr.
    if (o_.json && !start.why_not_used.empty()) Err(start.why_not_used);
    if (!start.privilege.empty()) Err(start.privilege);
    if (start.isa_lock_refused) Err(Lock_Refused_Line(*start.isa_lock_refused));
    // What the user gives is looked at only now, with every privilege gone:
    // the textfile's directory, and the locale file their LANG names.
    if (!o_.textfile.empty()) {
        if (const std::string why = Check_Textfile_Path(o_.textfile); !why.empty()) {
            Err(why);
            return Finish_Output(exit_usage);
        }
    }
    separator_ = Read_Decimal_Separator();
    if (!o_.get_slave) {
        const Limits_File limits = o_.limits.empty() ? Read_Limits_File(default_limits_path, false) : Read_Limits_File(o_.limits, true);
        if (!limits.error.empty()) {
            Err(limits.error);
            return Finish_Output(exit_usage);
        }
        user_limits_ = limits.limits;
    }

    doc_["pci"] = proto::PCI_Json(found_);
    if (found_.SMBusAddress == 0) {
        if (o_.json) Out(doc_.dump());
        return Finish_Output(exit_no_controller);
    }
    return o_.get_slave ? get_byte() : readouts();
}

// One stage's outcome folded into what the JSON reports (and what is said
// of it after the readout). Without its lock the bus is not used (another
// program may be driving it): `unrun_` keeps why. Returns whether it ran.
bool Bus_Run::account(const Bus_Outcome& outcome)
{
    if (!proto::Ran(outcome)) {
        unrun_ = outcome;
        return false;
    }
    host_ever_stuck_ = host_ever_stuck_ || outcome.host_stuck;
    reported_.host_stuck = reported_.host_stuck || outcome.host_stuck;
    if (!reported_.port_fault) reported_.port_fault = outcome.port_fault;
    reported_.base = outcome.base;
    reported_.busy_bound_ms = outcome.busy_bound_ms;
    for (auto [from, into] : {std::pair{&outcome.no_answer, &reported_.no_answer}, std::pair{&outcome.bus_fault, &reported_.bus_fault}}) {
        for (const std::uint8_t a : *from)
            if (std::find(into->begin(), into->end(), a) == into->end()) into->push_back(a);
        std::sort(into->begin(), into->end());
    }
    bus_ever_faulty_ = bus_ever_faulty_ || !outcome.bus_fault.empty();
    // Said with the other faults, once each.
    for (const Claimed_Device& d : outcome.claimed) {
        if (std::find(claimed_.begin(), claimed_.end(), d.address) != claimed_.end()) continue;
        claimed_.push_back(d.address);
        reported_.claimed.push_back(d);
    }
    return true;
}

// Kept from the bus: a driver that took the controller, or the lock.
int Bus_Run::status_unrun() const { return Left_For_Good(unrun_) || unrun_.driver_left ? exit_no_port_access : exit_bus_locked; }

int Bus_Run::status_of_run() const
{
    if (!claimed_.empty()) return exit_kernel_claimed;
    if (host_ever_stuck_ || bus_ever_faulty_) return exit_host_stuck;
    if (chip_ever_silent_) return exit_chip_silent;
    return textfile_ && textfile_->ever_failed() && !o_.watch ? exit_output_error : exit_done;
}

void Bus_Run::report(nlohmann::ordered_json& j) const
{
    if (const auto faults = proto::Fault_Names(reported_); !faults.empty()) j["faults"] = faults;
    else j.erase("faults");
    if (!reported_.no_answer.empty()) j["no_answer"] = proto::Address_Names(reported_.no_answer);
    else j.erase("no_answer");
    if (!reported_.bus_fault.empty()) j["bus_fault"] = proto::Address_Names(reported_.bus_fault);
    else j.erase("bus_fault");
    if (!claimed_.empty()) j["claimed"] = proto::Address_Names(claimed_);
}

// One byte read and nothing else: the monitor chip is not identified and
// its bank register is left alone.
int Bus_Run::get_byte()
{
    const Byte_Read byte = session_->get(*o_.get_slave, o_.get_command);
    if (!byte.held_by.empty()) {
        Err(Get_Held_Line(byte.held_by));
        return Finish_Output(exit_kernel_claimed);
    }
    const std::uint16_t value = byte.value.value_or(0);
    if (!account(byte.bus)) {
        Err(Unrun_Line(unrun_));
        return Finish_Output(status_unrun());
    }
    // The host's faults as every readout says them; the device's own below.
    Bus_Outcome of_the_host = reported_;
    of_the_host.no_answer.clear();
    of_the_host.bus_fault.clear();
    for (const std::string& line : faults_.update(of_the_host)) Err(line);
    if (!claimed_.empty()) return Finish_Output(exit_kernel_claimed);
    if (host_ever_stuck_) return Finish_Output(exit_host_stuck);
    if (bus_ever_faulty_) {
        Err(Bus_Fault_Line(reported_.bus_fault));
        return Finish_Output(exit_host_stuck);
    }
    if (!reported_.no_answer.empty()) {
        Err(Get_No_Answer_Line(*o_.get_slave));
        return Finish_Output(exit_chip_silent);
    }
    if (o_.json) {
        doc_["get"] = value;
        Out(doc_.dump());
    } else {
        Out("0x" + Lower_Hex(Hex_Str(value, 2)));  // as i2cget prints it: 0x5c
    }
    return Finish_Output(exit_done);
}

// What a readout met (or why it did not run): said once, and again when
// it changes or is over. Devices that did not acknowledge read as zeros.
void Bus_Run::say_faults(const Bus_Outcome& outcome)
{
    const auto& silent = outcome.no_answer;
    chip_ever_silent_ = chip_ever_silent_ || std::find(silent.begin(), silent.end(), winbond::chip_address) != silent.end();
    for (const std::string& line : faults_.update(outcome)) Err(line);
}

void Bus_Run::say_notes(const std::vector<Source_Note>& notes)
{
    for (const std::string& line : notes_.update(notes)) Err(line);
}

// One readout: the packet, and the metrics of it when a textfile is kept.
bool Bus_Run::readout()
{
    const auto t0 = std::chrono::steady_clock::now();
    const Readout_Stage stage = session_->readout();
    say_notes(stage.notes);
    const bool read = account(stage.bus);
    if (read) {
        packet_ = Packet_Texts(*stage.readout, separator_);
        values_ = Packet_Readings(*stage.readout);
        limits_ = Limits_In_Force(*stage.readout, user_limits_);
        for (const std::string& line : alarms_.update(limits_, packet_, separator_)) Err(line);
    }
    if (textfile_) textfile_->write(stage.readout.value_or(Sensor_Readout{}), values_, limits_, read, stage.bus, claimed_, t0);
    return read;
}

void Bus_Run::print_packet() const
{
    // A reading in alarm is marked after its value, a word a script can
    // match; the value stays the line's third field.
    for (std::size_t f = 0; f < packet_fields.size(); ++f)
        Out(std::string(packet_fields[f].caption) + " " + packet_.*packet_fields[f].member + (limits_[f].alarm ? " ALARM" : ""));
}

// --watch --json: an interval whose sequence did not run still gives its
// line, with the fault and no readings, as the helper's reply does: a script
// can tell a stopped driver or a held bus from a stopped program.
void Bus_Run::print_unrun() const
{
    if (!o_.json) return;
    nlohmann::ordered_json j = doc_;
    for (const char* key : {"packet", "readings", "alarms", "no_answer", "bus_fault"}) j.erase(key);
    j["faults"] = proto::Fault_Names(unrun_);
    Out(j.dump());
}

// A watch waits for the bus at its first sequences as at every later one:
// whatever another program holds (the lock, the hwmon driver's device) is
// said once, and tried again each interval; only ports left to a kernel
// driver end it. Returns false when the watch is to end.
bool Bus_Run::wait_for_the_bus(std::chrono::steady_clock::time_point& due)
{
    if (!o_.watch || Left_For_Good(unrun_)) {
        Err(Unrun_Line(unrun_));
        return false;
    }
    say_faults(unrun_);
    print_unrun();
    if (!Output_Ok(true)) return false;
    const bool slept = sleep_until(due);
    due = next_due(due);
    return slept;
}

int Bus_Run::readouts()
{
    log_line(startup::log_read_smbus);
    auto due = std::chrono::steady_clock::now() + o_.interval;
    Chip_Stage stage = session_->chip();
    say_notes(stage.notes);
    while (!account(stage.bus) || !stage.chip) {
        if (!wait_for_the_bus(due)) return Finish_Output(stop_requested || !Output_Ok(false) ? status_of_run() : status_unrun());
        stage = session_->chip();
        say_notes(stage.notes);
    }
    chip_ = *stage.chip;
    log_line(startup::log_start_program);
    doc_["chip"] = proto::Chip_Json(chip_);
    if (stage.unknown) doc_["unknown_chip"] = true;  // for scripts: its readings are none of a monitor chip's
    if (!o_.textfile.empty()) textfile_ = std::make_unique<Textfile_Writer>(o_.textfile, found_, chip_);

    while (!readout()) {
        if (!wait_for_the_bus(due)) return Finish_Output(stop_requested || !Output_Ok(false) ? status_of_run() : status_unrun());
    }
    say_faults(reported_);
    print_readout();
    if (!o_.watch) return Finish_Output(status_of_run());
    if (!Output_Ok(true)) return Finish_Output(exit_done);
    return watch(std::chrono::steady_clock::now() + o_.interval);
}

// The readout just made: the whole start-up's rows before the first one in
// text, then the packet alone after an empty line.
void Bus_Run::print_readout()
{
    // With --quiet nothing is printed, so nothing is made to be: the
    // service's every readout would build its JSON for no one.
    if (o_.quiet) {
        rows_shown_ = true;
        return;
    }
    if (o_.json) {
        doc_["packet"] = proto::Packet_Json(packet_);
        doc_["readings"] = proto::Readings_Json(values_, limits_);
        doc_["alarms"] = proto::Alarms_Json(limits_);
        report(doc_);
        Out(doc_.dump());
    } else if (!rows_shown_) {
        for (const auto& row : PCI_Group_Rows(found_)) Out(row.caption + " " + row.value);
        for (const auto& row : Chip_Group_Rows(chip_)) Out(row.caption + " " + row.value);
        print_packet();
    } else {
        Out("");
        print_packet();
    }
    rows_shown_ = true;
}

// Asleep until `due`, woken early only by a stop signal; false on a stop.
bool Bus_Run::sleep_until(std::chrono::steady_clock::time_point due) const
{
    using clock = std::chrono::steady_clock;
    for (auto now = clock::now(); !stop_requested && now < due; now = clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
        const timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        ppoll(nullptr, 0, &ts, &open_mask_);
    }
    return !stop_requested;
}

// On schedule; but after a late readout (a long lock wait) the next is one
// interval after it, never a burst to catch up.
std::chrono::steady_clock::time_point Bus_Run::next_due(std::chrono::steady_clock::time_point due) const
{
    due += o_.interval;
    if (const auto now = std::chrono::steady_clock::now(); due <= now) due = now + o_.interval;
    return due;
}

int Bus_Run::watch(std::chrono::steady_clock::time_point due)
{
    while (sleep_until(due)) {
        // A readout, once begun, runs to its end: the chip is left in bank 0.
        reported_ = {};
        const bool read = readout();
        say_faults(read ? reported_ : unrun_);
        // The ports or the adapter are left for good: said once, and the
        // watch ends (the service is started again and reads the bus as it is).
        if (Left_For_Good(unrun_)) return Finish_Output(exit_no_port_access);
        due = next_due(due);
        if (read) print_readout();
        else print_unrun();
        if (!Output_Ok(true)) break;
    }
    return Finish_Output(status_of_run());
}

}  // namespace cli
