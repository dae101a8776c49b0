// korvex-cli: the monitor's start-up sequence as text, for a console, a
// script or a machine without a display.
#include <signal.h>
#include <time.h>

#include <poll.h>
#include <sys/auxv.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/Metrics.h"
#include "common/MyUtils.h"
#include "common/Protocol.h"
#include "common/Readout.h"
#include "helper/Serve.h"
#include "helper/Startup.h"
#include "helper/bus/Hardware_Ports.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/PCI.h"
#include "helper/bus/Port_IO.h"
#include "helper/bus/Privileges.h"
#include "helper/bus/SMB.h"
#include "helper/sensor/hwmon.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_no_controller = 1;
constexpr int exit_usage = 2;
constexpr int exit_no_port_access = 3;
constexpr int exit_bus_locked = 4;
constexpr int exit_host_stuck = 5;
constexpr int exit_kernel_claimed = 6;
constexpr int exit_output_error = 7;
constexpr int exit_chip_silent = 8;

constexpr const char* program = "korvex-cli";

struct Options {
    std::optional<std::string> simulate;  // set: simulated PC; empty string: the default one
    bool json = false;
    bool trace = false;
    std::optional<std::uint8_t> get_slave;
    std::uint8_t get_command = 0;
    std::optional<std::string> lock_dir;  // given for tests; else the machine's, or none on a simulated PC
    std::string lock_trace;
    std::string hwmon_device;  // tests: the hwmon driver's device to read, instead of looking for it
    std::string i2c_device;    // tests: the adapter's device node to use, instead of the controller's
    bool watch = false;
    bool serve = false;
    Bus_Mode bus = Bus_Mode::Auto;
    std::string textfile;  // the metrics for node_exporter, after every readout
    bool quiet = false;
    std::optional<std::chrono::milliseconds> lock_wait;
    std::chrono::milliseconds interval{2000};
    bool interval_given = false;
};

bool quiet = false;  // --quiet: nothing on standard output

void out(std::string_view line)
{
    if (quiet) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void err(std::string_view line)
{
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void usage()
{
    std::string presets;
    for (const auto& name : sim::Preset_Names())
        presets += "  " + name + std::string(name.size() < 16 ? 16 - name.size() : 1, ' ') + std::string(sim::Preset_Description(name)) + "\n";
    std::printf(
        "Usage: %s [--simulate[=PRESET|FILE]] [--json] [--watch [--interval=MS]]\n"
        "                  [--textfile=FILE [--quiet]] [--trace] [--get SLAVE COMMAND]\n"
        "       %s --serve [--simulate[=PRESET|FILE]]\n"
        "Finds the SMBus host controller of an Intel PIIX4, ICH, ICH0 or ICH2 south\n"
        "bridge by walking the PCI configuration space, identifies the monitor chip\n"
        "at SMBus address 0x2D and prints one readout of its sensors.\n"
        "\n"
        "  --simulate[=X]  use a simulated PC instead of the real I/O ports: a preset\n"
        "                  (ich2 when none is named) or a scenario file (JSON)\n"
        "  --json          print one JSON object instead of text\n"
        "  --watch         then a readout every 2000 ms until Ctrl-C or SIGTERM\n"
        "  --interval=MS   the time between readouts with --watch (100..3600000)\n"
        "  --trace         print every port access on stderr\n"
        "  --textfile=FILE after each readout, write the readings to FILE (ending in\n"
        "                  .prom) for node_exporter's textfile collector, atomically\n"
        "  --quiet         print nothing on standard output (with --textfile)\n"
        "  --bus=MODE      auto (the default): the kernel's hwmon driver where one holds\n"
        "                  the monitor chip (w83781d, w83627hf), else the kernel's SMBus\n"
        "                  adapter where a kernel driver owns the controller, else the\n"
        "                  I/O ports; hwmon: the hwmon driver or nothing; kernel: the\n"
        "                  adapter or nothing; ports: the I/O ports, refused while a\n"
        "                  kernel driver owns the controller\n"
        "  --serve         be the window's bus helper: JSON requests on standard input,\n"
        "                  one reply per line on standard output (start, chip, readout,\n"
        "                  stop); korvex-monitor starts it itself\n"
        "  --get SLAVE COMMAND\n"
        "                  read one byte, as i2cget does, and print it alone: register\n"
        "                  COMMAND (0..255) of the SMBus device at 7-bit address SLAVE\n"
        "                  (0x03..0x77); read only\n"
        "  --lock-dir=DIR  keep the named SMBus locks in DIR instead of /run/korvex\n"
        "                  (for tests: programs only exclude each other in one DIR)\n"
        "  --lock-trace=FILE  append when the SMBus lock is taken and released (tests)\n"
        "  --hwmon-device=DIR  with --bus=hwmon: the hwmon driver's device (tests)\n"
        "  --i2c-device=/dev/i2c-N  with --bus=kernel: that adapter instead of the\n"
        "                  controller's (tests)\n"
        "  --lock-wait=MS  how long a sequence waits for the SMBus lock (0..60000;\n"
        "                  3000 by default, 1000 with --serve)\n"
        "  --help          this text\n"
        "  --version       the version\n"
        "\n"
        "Presets:\n%s"
        "\n"
        "Real ports need root or the capabilities CAP_SYS_RAWIO (the SMBus host's\n"
        "ports) and CAP_SYS_ADMIN (a PIIX4's base in the kernel's copy of its\n"
        "configuration space), which this program alone of the two may be given\n"
        "(the window asks it for every bus sequence); it gives both up before it\n"
        "reads any input:\n"
        "  setcap cap_sys_rawio,cap_sys_admin+ep /path/to/%s\n"
        "\n"
        "Exit status: 0 done, 1 no known SMBus controller, 2 bad usage or scenario file,\n"
        "3 no access to the I/O ports or to the kernel's adapter, 4 another program\n"
        "held the SMBus lock too long or it cannot be had, 5 the SMBus host did not\n"
        "complete a cycle (ended by the 200 ms bound, failed, or lost the bus on every\n"
        "try), 6 a kernel driver drives the monitor chip or one of its outputs and it\n"
        "is not read through it (--bus=kernel, --get), 7 the\n"
        "output could not be written, 8 the sensor chip did not answer (with --get:\n"
        "the device read).\n",
        program, program, presets.c_str(), program);
}

// "0x2D" or "45".
std::optional<unsigned> parse_number(std::string_view s)
{
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Returns an exit status when the program should stop now.
std::optional<int> parse_args(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return exit_done;
        } else if (a == "--version") {
            std::printf("%s %s\n", program, KORVEX_VERSION);
            return exit_done;
        } else if (a == "--simulate") {
            o.simulate = "";
        } else if (a.starts_with("--simulate=")) {
            o.simulate = std::string(a.substr(11));
            if (o.simulate->empty()) {
                err("--simulate=: name a preset or a scenario file, or give --simulate alone");
                return exit_usage;
            }
        } else if (a.starts_with("--lock-dir=") && a.size() > 11) {
            o.lock_dir = std::string(a.substr(11));
        } else if (a.starts_with("--lock-trace=") && a.size() > 13) {
            o.lock_trace = std::string(a.substr(13));
        } else if (a.starts_with("--hwmon-device=") && a.size() > 15) {
            o.hwmon_device = std::string(a.substr(15));
        } else if (a.starts_with("--i2c-device=/dev/i2c-") && a.size() > 22) {
            o.i2c_device = std::string(a.substr(13));
        } else if (a.starts_with("--lock-wait=")) {
            const auto ms = parse_number(a.substr(12));
            if (!ms || *ms > 60000) {
                err("--lock-wait: '" + std::string(a.substr(12)) + "' is not a number of milliseconds in 0..60000");
                return exit_usage;
            }
            o.lock_wait = std::chrono::milliseconds(*ms);
        } else if (a.starts_with("--textfile=")) {
            o.textfile = std::string(a.substr(11));
            if (const std::string why = Check_Textfile_Path(o.textfile); !why.empty()) {
                err(why);
                return exit_usage;
            }
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.starts_with("--bus=")) {
            const std::string_view m = a.substr(6);
            if (m == "auto") o.bus = Bus_Mode::Auto;
            else if (m == "ports") o.bus = Bus_Mode::Ports;
            else if (m == "kernel") o.bus = Bus_Mode::Kernel;
            else if (m == "hwmon") o.bus = Bus_Mode::Hwmon;
            else {
                err("--bus: '" + std::string(m) + "' is none of auto, ports, kernel, hwmon");
                return exit_usage;
            }
        } else if (a == "--serve") {
            o.serve = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--watch") {
            o.watch = true;
        } else if (a.starts_with("--interval=")) {
            const auto ms = parse_number(a.substr(11));
            if (!ms || *ms < 100 || *ms > 3600000) {
                err("--interval: '" + std::string(a.substr(11)) + "' is not a number of milliseconds in 100..3600000");
                return exit_usage;
            }
            o.interval = std::chrono::milliseconds(*ms);
            o.interval_given = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--get") {
            if (i + 2 >= argc) {
                err("--get needs two values: SLAVE (0x03..0x77) and COMMAND (0..255)");
                return exit_usage;
            }
            const auto slave = parse_number(argv[i + 1]);
            const auto command = parse_number(argv[i + 2]);
            if (!slave || *slave < 0x03 || *slave > 0x77) {
                err(std::string("--get: slave address '") + argv[i + 1] + "' is not a 7-bit address in 0x03..0x77");
                return exit_usage;
            }
            if (!command || *command > 0xFF) {
                err(std::string("--get: register '") + argv[i + 2] + "' is not in 0..255");
                return exit_usage;
            }
            o.get_slave = static_cast<std::uint8_t>(*slave);
            o.get_command = static_cast<std::uint8_t>(*command);
            i += 2;
        } else {
            err("unknown option '" + std::string(a) + "'; see --help");
            return exit_usage;
        }
    }
    return std::nullopt;
}

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop_signal(int) { stop_requested = 1; }

// Says a fault once as a stretch of it begins, and once as it ends.
class Stretch {
public:
    Stretch(std::string begins, std::string ends) : stretch_(std::move(begins), std::move(ends)) {}
    void update(bool faulty)
    {
        if (const std::string line = stretch_.update(faulty); !line.empty()) err(line);
    }

private:
    Fault_Stretch stretch_;
};

}  // namespace

// Whether what was printed so far reached its reader. A reader that went
// away (`korvex-cli --watch | head -1`) is no error: the tool ends quietly,
// as `yes | head` does. A full disk is one, said once.
bool reader_gone = false;
bool output_failed = false;

bool output_ok(bool flush)
{
    if (reader_gone || output_failed) return false;
    errno = 0;
    if ((flush && std::fflush(stdout) != 0) || std::ferror(stdout)) {
        if (errno == EPIPE) {
            reader_gone = true;
        } else if (!output_failed) {
            output_failed = true;
            err(std::string("cannot write the output: ") + std::strerror(errno != 0 ? errno : EIO));
        }
        return false;
    }
    return true;
}

// The exit status once the output is flushed and closed.
int finish_output(int status)
{
    output_ok(true);
    if (!reader_gone && !output_failed && std::fclose(stdout) != 0) {
        if (errno == EPIPE) reader_gone = true;
        else output_failed = true, err(std::string("cannot write the output: ") + std::strerror(errno));
    }
    if (output_failed) return exit_output_error;
    return status;
}

// The bus helper: refuses in one reply line before any request when it
// cannot serve at all, so that the window can show why.
int refuse_to_serve(int status, const std::string& why)
{
    proto::Reply r;
    r.reply = "refused";
    r.status = status;
    r.error = why;
    out(proto::Reply_Line(r));
    std::fflush(stdout);
    return status;
}

int main(int argc, char** argv)
{
    Options o;
    if (auto status = parse_args(argc, argv, o)) return *status;
    if (o.serve && (o.json || o.watch || o.trace || o.get_slave || !o.textfile.empty() || o.quiet)) {
        err("--serve takes no --json, --watch, --trace, --get, --textfile or --quiet; see --help");
        return exit_usage;
    }
    // Under a file capability the kernel marks the run secure: then the
    // options that exist for tests, which name paths, are not the caller's
    // to choose. --lock-wait only says how long this program waits, within
    // its bound: anyone's.
    if (getauxval(AT_SECURE) != 0 &&
        (o.lock_dir || !o.lock_trace.empty() || !o.hwmon_device.empty() || !o.i2c_device.empty())) {
        const std::string why = "--lock-dir, --lock-trace, --hwmon-device and --i2c-device are for tests, and refused "
                                "while this program holds a file capability; leave them out";
        // The window's helper says it in its refusal, which the window shows.
        if (o.serve) return refuse_to_serve(exit_usage, why);
        err(why);
        return exit_usage;
    }
    // Privilege its user does not have (a file capability, a set-group-id
    // bit) reaches the monitor chip for that user, never the rest of the
    // bus: a read can act as a write on some SMBus devices, and the kernel
    // gives the whole bus only to root and the group i2c.
    if (getauxval(AT_SECURE) != 0 && o.get_slave && *o.get_slave != winbond::chip_address &&
        *o.get_slave != winbond::temp4_address && *o.get_slave != winbond::temp5_address) {
        err("--get reads only the monitor chip's addresses 0x2D, 0x48 and 0x49 while this program runs with privilege "
            "its user does not have; run it as root for any other address");
        return exit_usage;
    }
    // A process that may reach the real ports is never traceable, not even by
    // its own user's other programs once its capability is gone: whoever
    // could attach to it would hold its port grant.
    if (!o.simulate) prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
    // An option that would do nothing here is a mistake to say, not to ignore.
    if (o.interval_given && !o.watch) {
        err("--interval sets the time between readouts of --watch; add --watch, or leave it out");
        return exit_usage;
    }
    if (o.quiet && o.textfile.empty()) {
        err("--quiet leaves the readings to --textfile alone; add --textfile=FILE, or leave it out");
        return exit_usage;
    }
    if (!o.hwmon_device.empty() && (o.simulate || o.bus != Bus_Mode::Hwmon)) {
        err("--hwmon-device names the kernel driver's device for --bus=hwmon; add --bus=hwmon, or leave it out");
        return exit_usage;
    }
    if (!o.i2c_device.empty() && (o.simulate || o.bus != Bus_Mode::Kernel)) {
        err("--i2c-device names the adapter for --bus=kernel; add --bus=kernel, or leave it out");
        return exit_usage;
    }
    if (o.get_slave && (o.watch || !o.textfile.empty())) {
        err("--get reads one byte and nothing else; it takes no --watch or --textfile");
        return exit_usage;
    }
    quiet = o.quiet;
    // The texts' decimal separator is the user's, read once at the start.
    const std::string separator = Read_Decimal_Separator();
    Ask_For_Precise_Sleeps();
    // A closed pipe is an error to see at the write, not a signal that kills
    // the program in the middle of a sequence.
    std::signal(SIGPIPE, SIG_IGN);
    if (o.serve) Serve_Take_Stop_Signals();
    auto refuse = [&](int status, const std::string& why) {
        if (o.serve) return refuse_to_serve(status, why);
        err(why);
        return status;
    };

    // The backend: a simulated PC, or the real ports.
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<Port_Backend> backend;
    std::unique_ptr<Smbus_Adapter> adapter;  // the kernel's, where a driver owns the controller
    int adapter_number = -1;
    std::string base_refused;  // the kernel shows the controller's base belonging elsewhere
    std::optional<Hwmon_Device> hwmon;  // the kernel's hwmon driver holds the chip: read through it
    if (o.simulate) {
        // A simulated PC needs no privilege: none is kept while a user's
        // scenario file is read.
        if (const std::string dropped = Drop_All_Capabilities(); !dropped.empty()) err(dropped);
        auto made = sim::Make_Simulated_PC(*o.simulate);
        if (!made.pc) return refuse(exit_usage, made.error);
        pc = std::move(made.pc);
        backend = std::make_unique<sim::Pc_Backend>(*pc);
    } else {
        auto chosen = Choose_Bus(o.bus, std::string(kernel_bus::sysfs_root), argv[0], o.hwmon_device);
        if (!chosen.backend) return refuse(exit_no_port_access, chosen.error);
        // The helper's start reply carries the hwmon line to the window's log.
        if (!chosen.note.empty() && !(o.serve && chosen.hwmon)) err(chosen.note);
        hwmon = chosen.hwmon;
        backend = std::move(chosen.backend);
        adapter = std::move(chosen.adapter);
        adapter_number = chosen.adapter_number;
        if (!o.i2c_device.empty()) {
            // A test's own adapter (i2c-stub) in place of the controller's.
            adapter = Open_I2c_Device(o.i2c_device);
            adapter_number = std::atoi(o.i2c_device.c_str() + std::strlen("/dev/i2c-"));
        }
        base_refused = chosen.base_refused;
    }
    Install_Smbus_Adapter(adapter.get());
    Port_Backend* active = backend.get();
    std::unique_ptr<Tracing_Backend> tracer;
    if (o.trace) {
        tracer = std::make_unique<Tracing_Backend>(*backend, [](const Port_Access& a) {
            const std::string line = Format_Port_Access(a);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        });
        active = tracer.get();
    }
    Port_Backend_Scope ports(active);
    // A simulated PC is no machine's bus: it takes the machine's lock only
    // when a test names a directory for it.
    const std::string lock_dir = o.lock_dir.value_or(o.simulate ? std::string() : std::string(named_lock::machine_dir));

    if (o.serve) {
        Serve_Setup setup;
        setup.lock_dir = lock_dir;
        setup.lock_trace = o.lock_trace;
        setup.lock_wait = o.lock_wait.value_or(std::chrono::milliseconds(1000));
        setup.after_pci_stage = Keep_Only_Granted_Ports;
        setup.base_refused = base_refused;
        if (!o.simulate && !adapter && !hwmon) setup.ports_sysfs = std::string(kernel_bus::sysfs_root);
        setup.hwmon = hwmon;
        setup.warn = err;
        return Serve(STDIN_FILENO, STDOUT_FILENO, setup);
    }

    // --get prints its byte alone, as i2cget does; the start-up is not shown.
    auto log_line = [&](std::string_view line) {
        if (!o.json && !o.get_slave) out(line);
    };
    sigset_t stop_set, open_mask;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    if (o.watch) {
        // From the start, and blocked but while the tool sleeps between
        // readouts: a stop request waits for the sequence under way to end,
        // so the chip is always left in bank 0.
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigprocmask(SIG_BLOCK, &stop_set, &open_mask);
        for (int sig : {SIGINT, SIGTERM}) sigdelset(&open_mask, sig);
    }
    log_line(startup::log_load_form);
    std::string why_not_used;  // a controller found but not driven: the text's log says it, JSON on stderr
    const PCI_Info found = Run_PCI_Stage(log_line, base_refused, &why_not_used);
    if (o.json && !why_not_used.empty()) err(why_not_used);
    if (const std::string problem = Keep_Only_Granted_Ports(found); !problem.empty()) err(problem);
    // Only now, with the ports granted and every capability gone, is a path
    // from the command line opened. Opened as the window's helper opens
    // them, so that other monitors find both.
    Bus_Session session(lock_dir, o.lock_wait.value_or(named_lock::wait_bound), o.lock_trace);
    for (const std::string& e : session.lock_errors()) err(e);
    if (!o.simulate && !adapter && !hwmon) session.leave_ports_when_bound(std::string(kernel_bus::sysfs_root), found);

    nlohmann::ordered_json doc;
    doc["pci"] = proto::PCI_Json(found);
    if (found.SMBusAddress == 0) {
        if (o.json) out(doc.dump());
        return finish_output(exit_no_controller);
    }
    const std::uint16_t base = found.SMBusAddress;

    const auto wait_s = static_cast<double>(o.lock_wait.value_or(named_lock::wait_bound).count()) / 1000.0;
    char wait_text[32];
    std::snprintf(wait_text, sizeof wait_text, "%g", wait_s);  // no locale is set: always "."
    const std::string lock_busy = "another program has held the SMBus lock " + session.smbus_lock_path() + " for " +
                                  wait_text + " s";
    Stretch host_stuck("the SMBus host at 0x" + Hex_Str(base, 4) + " stays busy; its cycles are ended after " +
                           std::to_string(smbus::busy_bound.count()) + " ms and read as 0",
                       "the SMBus host at 0x" + Hex_Str(base, 4) + " answers again");
    bool host_ever_stuck = false;
    bool bus_ever_faulty = false;  // a cycle failed or lost the bus on every try
    std::vector<std::uint8_t> claimed;  // devices a kernel client drives, said once each
    // What went wrong in the sequences that one JSON object reports.
    proto::Bus_Outcome reported;
    auto report = [&](nlohmann::ordered_json& j) {
        if (const auto faults = proto::Fault_Names(reported); !faults.empty()) j["faults"] = faults;
        else j.erase("faults");
        if (!reported.no_answer.empty()) j["no_answer"] = proto::Address_Names(reported.no_answer);
        else j.erase("no_answer");
        if (!reported.bus_fault.empty()) j["bus_fault"] = proto::Address_Names(reported.bus_fault);
        else j.erase("bus_fault");
        if (!claimed.empty()) j["claimed"] = proto::Address_Names(claimed);
    };
    // One SMBus sequence under the lock, its outcome folded into what the
    // JSON reports and said once where it needs saying. Without its lock the
    // bus is not used (another program may be driving it): `unrun` keeps why.
    proto::Bus_Outcome unrun;  // the last sequence that did not run, and why
    auto run_on_the_bus = [&](auto&& sequence) {
        const proto::Bus_Outcome outcome = session.run(base, sequence);
        if (!proto::Ran(outcome)) {
            unrun = outcome;
            return outcome;
        }
        host_stuck.update(outcome.host_stuck);
        host_ever_stuck = host_ever_stuck || outcome.host_stuck;
        reported.host_stuck = reported.host_stuck || outcome.host_stuck;
        for (auto [from, into] : {std::pair{&outcome.no_answer, &reported.no_answer}, std::pair{&outcome.bus_fault, &reported.bus_fault}}) {
            for (const std::uint8_t a : *from)
                if (std::find(into->begin(), into->end(), a) == into->end()) into->push_back(a);
            std::sort(into->begin(), into->end());
        }
        bus_ever_faulty = bus_ever_faulty || !outcome.bus_fault.empty();
        for (const std::uint8_t a : outcome.claimed) {
            if (std::find(claimed.begin(), claimed.end(), a) != claimed.end()) continue;
            claimed.push_back(a);
            err(Claimed_Line(std::string(kernel_bus::sysfs_root), adapter_number, a));
        }
        if (!outcome.port_fault.empty()) err(outcome.port_fault);
        return outcome;
    };
    auto on_the_bus = [&](auto&& sequence) { return proto::Ran(run_on_the_bus(sequence)); };
    auto why_not_run = [&] {
        if (!unrun.driver_bound.empty()) return unrun.driver_bound;
        return unrun.lock_refused.empty() ? lock_busy + "; try again when it is done"
                                          : "the SMBus is not used without its lock: " + unrun.lock_refused;
    };
    // Kept from the bus: a driver that took the controller, or the lock.
    auto status_unrun = [&] { return unrun.driver_bound.empty() ? exit_bus_locked : exit_no_port_access; };

    if (o.get_slave && hwmon) {
        err("the kernel's driver " + hwmon->driver + " holds the monitor chip, and --get would read the bus behind its "
            "back: without --get its values come through the driver (to read a register, unbind the driver first)");
        return finish_output(exit_kernel_claimed);
    }
    if (o.get_slave) {
        // One byte read and nothing else: the monitor chip is not identified
        // and its bank register is left alone.
        std::uint16_t value = 0;
        if (!on_the_bus([&] { value = SMBus_Read_Byte(base, o.get_command, *o.get_slave); })) {
            err(why_not_run());
            return finish_output(status_unrun());
        }
        if (!claimed.empty()) return finish_output(exit_kernel_claimed);
        if (host_ever_stuck) return finish_output(exit_host_stuck);
        if (bus_ever_faulty) {
            err(Bus_Fault_Line(reported.bus_fault));
            return finish_output(exit_host_stuck);
        }
        if (!reported.no_answer.empty()) {
            err("no answer from the SMBus device at 0x" + Hex_Str(*o.get_slave, 2) + ": nothing there acknowledged its address");
            return finish_output(exit_chip_silent);
        }
        if (o.json) {
            doc["get"] = value;
            out(doc.dump());
        } else {
            out("0x" + Lower_Hex(Hex_Str(value, 2)));  // as i2cget prints it: 0x5c
        }
        return finish_output(exit_done);
    }

    // Devices that did not acknowledge: their values are zeros, not readings.
    // Said once, and again when the set changes.
    std::vector<std::uint8_t> silent_said, faulty_said;
    bool chip_ever_silent = false;
    // Devices whose cycles failed: said the same way, once per change.
    auto say_bus_fault = [&](const std::vector<std::uint8_t>& faulty) {
        if (faulty == faulty_said) return;
        if (faulty.empty()) err("the SMBus cycles complete again");
        else err(Bus_Fault_Line(faulty));
        faulty_said = faulty;
    };
    auto say_silent = [&](const std::vector<std::uint8_t>& silent) {
        chip_ever_silent = chip_ever_silent ||
                           std::find(silent.begin(), silent.end(), winbond::chip_address) != silent.end();
        if (silent == silent_said) return;
        if (silent.empty()) err("the SMBus devices answer again");
        else err(Silent_Devices_Line(silent));
        silent_said = silent;
    };

    log_line(startup::log_read_smbus);
    Chip_Info chip;
    Chip_Flags hwmon_flags;
    std::set<std::string> notes_said;  // what the hwmon source said, once each
    auto say_once = [&](const std::string& line) {
        if (notes_said.insert(line).second) err(line);
    };
    if (hwmon) {
        // The driver's name for the chip: no cycle of ours on its bus.
        std::string note;
        const Chip_Identity id = Hwmon_Identify(*hwmon, &note);
        chip = id.chip;
        hwmon_flags = id.flags;
        if (!note.empty()) say_once(note);
    } else if (!on_the_bus([&] { chip = Get_Chip_Info(base, winbond::chip_address); })) {
        err(why_not_run());
        return finish_output(status_unrun());
    }
    log_line(startup::log_start_program);
    doc["chip"] = proto::Chip_Json(chip);

    // The metrics file, when asked for: written after every readout.
    Metrics_Input metrics;
    metrics.pci = found;
    metrics.chip = chip;
    for (const auto& kind : metric_fault_kinds) metrics.faults_total[kind] = 0;
    bool textfile_failed = false;   // ever, in this run
    bool textfile_failing = false;  // said once, until it is written again
    Packet_Data packet;
    // One readout: the packet, and the metrics of it when a textfile is kept.
    auto readout = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        Sensor_Readout sensors;
        proto::Bus_Outcome this_one;
        if (hwmon) {
            std::vector<std::string> notes;
            sensors = Hwmon_Read(*hwmon, hwmon_flags, &notes);
            for (const std::string& n : notes) say_once(n);
        } else {
            this_one = run_on_the_bus([&] { sensors = Read_Sensors(base, winbond::chip_address); });
        }
        const bool read = proto::Ran(this_one);
        if (read) {
            Mark_Outcome(sensors, this_one);
            packet = Packet_Texts(sensors, separator);
            metrics.values = Packet_Readings(sensors);
        }
        if (o.textfile.empty()) return read;
        metrics.read = read;
        // Devices whose bytes were no readings: the chip among them fails the readout.
        metrics.no_answer = this_one.no_answer;
        metrics.no_answer.insert(metrics.no_answer.end(), claimed.begin(), claimed.end());
        metrics.no_answer.insert(metrics.no_answer.end(), this_one.bus_fault.begin(), this_one.bus_fault.end());
        // A driver that no longer holds the chip gave nothing: no readout of it.
        if (std::all_of(sensors.how.begin(), sensors.how.end(), [](Reading h) { return h == Reading::Absent; }))
            metrics.no_answer.push_back(winbond::chip_address);
        metrics.host_stuck = this_one.host_stuck;
        metrics.duration_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        metrics.timestamp_seconds =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (this_one.lock_held) ++metrics.faults_total["smbus_lock_held"];
        if (!this_one.lock_refused.empty()) ++metrics.faults_total["smbus_lock_refused"];
        if (this_one.host_stuck) ++metrics.faults_total["smbus_host_stuck"];
        if (!this_one.bus_fault.empty()) ++metrics.faults_total["smbus_bus_fault"];
        const std::string problem = Write_Textfile(o.textfile, Metrics_Text(metrics));
        textfile_failed = textfile_failed || !problem.empty();
        if (!problem.empty() && !textfile_failing) err(problem);
        if (problem.empty() && textfile_failing) err("the textfile " + o.textfile + " is written again");
        textfile_failing = !problem.empty();
        return read;
    };
    auto status_of_run = [&] {
        if (!claimed.empty()) return exit_kernel_claimed;
        if (host_ever_stuck || bus_ever_faulty) return exit_host_stuck;
        if (chip_ever_silent) return exit_chip_silent;
        return textfile_failed && !o.watch ? exit_output_error : exit_done;
    };
    if (!readout()) {
        err(why_not_run());
        return finish_output(status_unrun());
    }
    say_silent(reported.no_answer);
    say_bus_fault(reported.bus_fault);
    doc["packet"] = proto::Packet_Json(packet);
    doc["readings"] = proto::Readings_Json(metrics.values);
    auto print_packet = [&] {
        for (const auto& f : packet_fields) out(std::string(f.caption) + " " + packet.*f.member);
    };
    if (!o.json) {
        for (const auto& row : PCI_Group_Rows(found)) out(row.caption + " " + row.value);
        for (const auto& row : Chip_Group_Rows(chip)) out(row.caption + " " + row.value);
        print_packet();
    }

    if (o.json) {
        report(doc);
        out(doc.dump());
    }
    if (!o.watch) return finish_output(status_of_run());
    if (!output_ok(true)) return finish_output(exit_done);

    Stretch lock_held(lock_busy + "; readouts wait until it is free", "the SMBus lock is free again");
    std::string refused_said;  // why the lock could not be had, said once until it can
    using clock = std::chrono::steady_clock;
    auto due = clock::now() + o.interval;
    while (!stop_requested) {
        // Asleep until the readout is due, woken early only by a stop signal.
        for (auto now = clock::now(); !stop_requested && now < due; now = clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
            const timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            ppoll(nullptr, 0, &ts, &open_mask);
        }
        if (stop_requested) break;
        // A readout, once begun, runs to its end: the chip is left in bank 0.
        reported = {};
        const bool read = readout();
        if (!unrun.driver_bound.empty()) {
            // The ports are left for good: said once, and the watch ends.
            err(unrun.driver_bound);
            return finish_output(exit_no_port_access);
        }
        lock_held.update(unrun.lock_held && !read);
        if (const std::string& why = read ? std::string() : unrun.lock_refused; why != refused_said) {
            err(why.empty() ? "the SMBus lock can be had again" : "the SMBus is not used without its lock: " + why);
            refused_said = why;
        }
        if (read) say_silent(reported.no_answer), say_bus_fault(reported.bus_fault);
        // On schedule; but after a late readout (a long lock wait) the next
        // is one interval after it, never a burst to catch up.
        due += o.interval;
        if (const auto now = clock::now(); due <= now) due = now + o.interval;
        if (!read) continue;
        if (o.json) {
            doc["packet"] = proto::Packet_Json(packet);
            doc["readings"] = proto::Readings_Json(metrics.values);
            report(doc);
            out(doc.dump());
        } else {
            out("");
            print_packet();
        }
        if (!output_ok(true)) break;
    }
    return finish_output(status_of_run());
}
