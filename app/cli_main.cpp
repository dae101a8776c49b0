// korvex-cli: the monitor's start-up sequence as text, for a console, a
// script or a machine without a display.
#include <signal.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/Startup.h"
#include "bus/Hardware_Ports.h"
#include "bus/Named_Lock.h"
#include "bus/PCI.h"
#include "bus/Port_IO.h"
#include "bus/SMB.h"
#include "sensor/winbond.h"
#include "sim/Scenario.h"
#include "ui/MyUtils.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_no_controller = 1;
constexpr int exit_usage = 2;
constexpr int exit_no_port_access = 3;
constexpr int exit_bus_locked = 4;

constexpr const char* program = "korvex-cli";

struct Options {
    std::optional<std::string> simulate;  // set: simulated PC; empty string: the default one
    bool json = false;
    bool trace = false;
    std::optional<std::uint8_t> get_slave;
    std::uint8_t get_command = 0;
    std::string lock_dir{named_lock::machine_dir};
    std::string lock_trace;
    bool watch = false;
    std::chrono::milliseconds interval{2000};
};

void out(std::string_view line)
{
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
        "Usage: %s [--simulate[=PRESET|FILE]] [--json] [--watch] [--trace] [--get SLAVE COMMAND]\n"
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
        "  --get SLAVE COMMAND\n"
        "                  read one byte: register COMMAND (0..255) of the SMBus device\n"
        "                  at 7-bit address SLAVE (0x03..0x77); read only\n"
        "  --lock-dir=DIR  keep the named SMBus locks in DIR instead of /run/lock\n"
        "                  (for tests: programs only exclude each other in one DIR)\n"
        "  --lock-trace=FILE  append when the SMBus lock is taken and released (tests)\n"
        "  --help          this text\n"
        "  --version       the version\n"
        "\n"
        "Presets:\n%s"
        "\n"
        "Real ports need root or the capability CAP_SYS_RAWIO:\n"
        "  setcap cap_sys_rawio+ep /path/to/%s\n"
        "\n"
        "Exit status: 0 done, 1 no known SMBus controller, 2 bad usage or scenario file,\n"
        "3 no access to the I/O ports, 4 another program held the SMBus lock too long.\n",
        program, presets.c_str(), program);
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

nlohmann::ordered_json pci_json(const PCI_Info& p)
{
    return {{"VendorID", p.VendorID},   {"VendorName", p.VendorName}, {"DeviceID", p.DeviceID},
            {"DeviceName", p.DeviceName}, {"Revision", p.Revision},   {"Bus", p.Bus},
            {"Device", p.Device},       {"Func", p.Func},             {"SMBusAddress", p.SMBusAddress}};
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

nlohmann::ordered_json chip_json(const Chip_Info& c)
{
    return {{"VendorID", c.VendorID}, {"VendorName", c.VendorName}, {"ChipID", c.ChipID}, {"ChipName", c.ChipName}};
}

nlohmann::ordered_json packet_json(const Packet_Data& p)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& f : packet_fields) j[f.field] = p.*f.member;
    return j;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (auto status = parse_args(argc, argv, o)) return *status;
    Ask_For_Precise_Sleeps();

    // The backend: a simulated PC, or the real ports.
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<Port_Backend> backend;
    if (o.simulate) {
        auto made = sim::Make_Simulated_PC(*o.simulate);
        if (!made.pc) {
            err(made.error);
            return exit_usage;
        }
        pc = std::move(made.pc);
        backend = std::make_unique<sim::Pc_Backend>(*pc);
    } else {
        auto opened = Open_Hardware_Ports(argv[0]);
        if (!opened.backend) {
            err(opened.error);
            return exit_no_port_access;
        }
        backend = std::move(opened.backend);
    }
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

    auto log_line = [&](std::string_view line) {
        if (!o.json) out(line);
    };
    if (o.watch) {
        // From the start: a stop request waits for the sequence under way to
        // end, so the chip is always left in bank 0.
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    log_line(startup::log_load_form);
    // Opened as the window opens them, so that other monitors find both.
    Named_Lock isabus_lock(named_lock::isabus_name, o.lock_dir);
    Named_Lock smbus_lock(named_lock::smbus_name, o.lock_dir);
    smbus_lock.trace_to(o.lock_trace);
    for (const Named_Lock* lock : {&isabus_lock, &smbus_lock})
        if (!lock->is_open()) err(lock->error() + "; going on without excluding other programs");
    const PCI_Info found = Run_PCI_Stage(log_line);
    if (const std::string problem = Keep_Only_Granted_Ports(found); !problem.empty()) err(problem);

    nlohmann::ordered_json doc;
    doc["pci"] = pci_json(found);
    if (found.SMBusAddress == 0) {
        if (o.json) out(doc.dump());
        return exit_no_controller;
    }
    const std::uint16_t base = found.SMBusAddress;

    const std::string lock_busy = "another program has held the SMBus lock " + smbus_lock.path() + " for " +
                                  std::to_string(named_lock::wait_bound.count() / 1000) + " s";
    Stretch host_stuck("the SMBus host at 0x" + Hex_Str(base, 4) + " stays busy; its cycles are ended after " +
                           std::to_string(smbus::busy_bound.count()) + " ms and read as 0",
                       "the SMBus host at 0x" + Hex_Str(base, 4) + " answers again");
    // One SMBus sequence under the lock; false when another program kept the bus.
    auto on_the_bus = [&](auto&& sequence) {
        if (smbus_lock.wait(named_lock::wait_bound) == Lock_Wait::Timed_Out) return false;
        const std::uint64_t timeouts = SMBus_Timeouts();
        sequence();
        smbus_lock.release();
        host_stuck.update(SMBus_Timeouts() != timeouts);
        if (const std::string fault = Take_Port_Fault(); !fault.empty()) err(fault);
        return true;
    };

    log_line(startup::log_read_smbus);
    Chip_Info chip;
    if (!on_the_bus([&] { chip = Get_Chip_Info(base, winbond::chip_address); })) {
        err(lock_busy + "; try again when it is done");
        return exit_bus_locked;
    }
    log_line(startup::log_start_program);
    doc["chip"] = chip_json(chip);

    Packet_Data packet;
    if (!on_the_bus([&] { packet = Get_Packet_Data(base, winbond::chip_address); })) {
        err(lock_busy + "; try again when it is done");
        return exit_bus_locked;
    }
    doc["packet"] = packet_json(packet);
    auto print_packet = [&] {
        for (const auto& f : packet_fields) out(std::string(f.caption) + " " + packet.*f.member);
    };
    if (!o.json) {
        for (const auto& row : PCI_Group_Rows(found)) out(row.caption + " " + row.value);
        for (const auto& row : Chip_Group_Rows(chip)) out(row.caption + " " + row.value);
        print_packet();
    }

    if (o.get_slave) {
        std::uint16_t value = 0;
        if (!on_the_bus([&] { value = SMBus_Read_Byte(base, o.get_command, *o.get_slave); })) {
            err(lock_busy + "; try again when it is done");
            return exit_bus_locked;
        }
        if (o.json)
            doc["get"] = value;
        else
            out("0x" + Hex_Str(value, 2));
    }
    if (o.json) out(doc.dump());
    std::fflush(stdout);

    if (o.watch) {
        Stretch lock_held(lock_busy + "; readouts wait until it is free", "the SMBus lock is free again");
        auto next = std::chrono::steady_clock::now();
        while (!stop_requested) {
            next += o.interval;
            while (!stop_requested && std::chrono::steady_clock::now() < next) {
                timespec ts{0, 20'000'000};
                nanosleep(&ts, nullptr);
            }
            if (stop_requested) break;
            // A readout, once begun, runs to its end: the chip is left in bank 0.
            const bool read = on_the_bus([&] { packet = Get_Packet_Data(base, winbond::chip_address); });
            lock_held.update(!read);
            if (!read) continue;
            if (o.json) {
                doc["packet"] = packet_json(packet);
                out(doc.dump());
            } else {
                out("");
                print_packet();
            }
            std::fflush(stdout);
        }
    }
    return exit_done;
}
