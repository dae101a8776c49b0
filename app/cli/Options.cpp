/*
 * Turns the command line into an Options, or into a Refusal that carries the exit status and one
 * line to say. Parse_Options comes first and judges the words and values one by one; Check_Options
 * then weighs the filled Options as a whole, together with whether the process runs with privilege
 * its user lacks. Both stop at the first mistake and return nullopt when the run may go on. A
 * Refusal is not always an error: --help and --version print their text and end with one that
 * holds exit_done and no line.
 */
#include "app/cli/Options.h"
#include "korvex_version.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/cli/Console.h"
#include "common/Metrics.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"

namespace cli {

namespace {

// The preset list is built from the simulator's own names at each call, so a new preset appears
// here by itself. The ranges, defaults and exit statuses are plain text, however: a bound changed
// in Parse_Options or an exit_ constant changed in the console header has to be changed here too.
void print_usage()
{
    std::string presets;
    // Pads the name to 16 columns so that the descriptions line up: "ich2" gets 12 spaces. A name
    // of 16 characters or more gets one space, which also keeps the unsigned subtraction from
    // wrapping round.
    for (const auto& name : sim::Preset_Names())
        presets += "  " + name + std::string(name.size() < 16 ? 16 - name.size() : 1, ' ') + std::string(sim::Preset_Description(name)) + "\n";
    // The four %s take, in order, the program's name twice, the preset list and the name again for
    // the setcap line. A percent sign added to the text must be doubled.
    std::printf(
        "Usage: %s [--simulate[=PRESET|FILE]] [--json] [--watch [--interval=MS]]\n"
        "                  [--textfile=FILE [--quiet]] [--limits=FILE] [--trace]\n"
        "                  [--get SLAVE COMMAND]\n"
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
        "  --limits=FILE   the user's own limits over the chip's (korvex-limits(5));\n"
        "                  without it, /etc/korvex/limits where that file exists\n"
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
        "3 no access to the I/O ports or to the kernel's adapter (with --bus=hwmon: no\n"
        "hwmon driver holds the chip), 4 another program held the SMBus lock too long\n"
        "or it cannot be had, 5 the SMBus host did not complete a cycle (ended by the\n"
        "200 ms bound, failed, or lost the bus on every try), 6 a kernel driver drives\n"
        "the monitor chip or one of its outputs and it is not read through it\n"
        "(--bus=kernel, --get), 7 the output could not be written, 8 the sensor chip\n"
        "did not answer (with --get: the device read).\n",
        program, program, presets.c_str(), program);
}

// "0x2D" or "45".
std::optional<unsigned> parse_number(std::string_view s)
{
    // Decimal unless a prefix says otherwise; a leading zero does not mean octal, so "010" is ten.
    int base = 10;
    // from_chars knows no "0x", so the prefix is cut off here: "0x2D" leaves "2D", which base 16
    // reads as 45. A bare "0x" is too short for this branch, is read as decimal and fails below at
    // the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The whole word must be the number. "45ms" stops before its end, "-5" has no unsigned reading
    // and 4294967296 overflows a 32-bit unsigned; all three give nullopt, never a partial or
    // wrapped value.
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

Refusal usage_error(std::string line) { return {exit_usage, std::move(line)}; }

}  // namespace

// Fills `o` as it goes, so after a refusal it may be half set and must not be used. The caller has
// to end the run on any Refusal, even one whose status is exit_done. Rules between options are
// left to Check_Options.
std::optional<Refusal> Parse_Options(int argc, char** argv, Options& o)
{
    // CLI11 reads the words; the values are checked here, each mistake in
    // the one line this program has always said.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Tested ahead of the general empty-value rule because --simulate may also stand alone,
        // and this message says so.
        if (a == "--simulate=") return usage_error("--simulate=: name a preset or a scenario file, or give --simulate alone");
        // An empty value is a mistake, never a cue to take the next word for it.
        if (a.starts_with("--") && a.find('=') == a.size() - 1) return usage_error(std::string(a) + ": give it a value; see --help");
        // A value on a flag is a mistake (--watch=3 is not an interval), never taken as true or false.
        for (const std::string_view flag : {"--help", "--version", "--quiet", "--serve", "--json", "--watch", "--trace"})
            if (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '=')
                return usage_error(std::string(flag) + " takes no value; see --help");
    }
    CLI::App app("", program);
    app.set_help_flag();  // --help is this program's own text
    // Words that CLI11 does not know are gathered instead of thrown, and are read back through
    // remaining() after the parse.
    app.allow_extras();   // said below as this program says them
    // An option takes these defaults when it is created, so this has to precede every add_option.
    // A repeated option then counts by its last value: --interval=500 --interval=900 gives 900.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool help = false, version = false;
    // Values arrive as text, numbers included, so that parse_number alone decides what a number is
    // and a refusal can quote the word as it was typed.
    std::string simulate, lock_dir, lock_trace, hwmon_device, i2c_device, lock_wait, textfile, bus, interval, limits;
    std::vector<std::string> get;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    // Zero or one value: --simulate alone is accepted, and a following word that is not an option
    // is taken as its value.
    auto* simulate_option = app.add_option("--simulate", simulate)->expected(0, 1);
    auto* lock_dir_option = app.add_option("--lock-dir", lock_dir);
    app.add_option("--lock-trace", lock_trace);
    app.add_option("--hwmon-device", hwmon_device);
    auto* i2c_option = app.add_option("--i2c-device", i2c_device);
    auto* lock_wait_option = app.add_option("--lock-wait", lock_wait);
    auto* textfile_option = app.add_option("--textfile", textfile);
    app.add_flag("--quiet", o.quiet);
    auto* limits_option = app.add_option("--limits", limits);
    auto* bus_option = app.add_option("--bus", bus);
    app.add_flag("--serve", o.serve);
    app.add_flag("--json", o.json);
    app.add_flag("--watch", o.watch);
    auto* interval_option = app.add_option("--interval", interval);
    app.add_flag("--trace", o.trace);
    auto* get_option = app.add_option("--get", get)->expected(2);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        // ArgumentMismatch is itself a ParseError, so this handler has to stand before the general
        // one, or --get would lose the message that explains its two values.
        if (get_option->count() > 0 || std::string(e.what()).find("--get") != std::string::npos)
            return usage_error("--get needs two values: SLAVE (0x03..0x77) and COMMAND (0..255)");
        return usage_error(std::string(e.what()) + "; see --help");
    } catch (const CLI::ParseError& e) {
        return usage_error(std::string(e.what()) + "; see --help");
    }
    // Looked at after the parse but before the unknown words: --help beside an unknown option
    // still prints the text, while --help with an empty --bus= has already been refused.
    if (help) {
        print_usage();
        return Refusal{exit_done, {}};
    }
    if (version) {
        std::printf("%s %s\n", program, KORVEX_VERSION);
        return Refusal{exit_done, {}};
    }
    // Also catches a stray word that belongs to no option. Only the first is named.
    if (const auto extras = app.remaining(); !extras.empty())
        return usage_error("unknown option '" + extras.front() + "'; see --help");

    // Set only when the option was given: Open_The_Bus takes a filled o.simulate, whatever its
    // text, as the wish for a simulated PC.
    if (simulate_option->count() > 0) o.simulate = simulate;
    if (lock_dir_option->count() > 0) {
        // The loop above stops "--lock-dir=", but an empty word given separately after --lock-dir
        // comes this far.
        if (lock_dir.empty()) return usage_error("--lock-dir names a directory; see --help");
        o.lock_dir = lock_dir;
    }
    // Copied without a count() test, since for these two an empty string stands for not given;
    // Check_Options tests them with empty().
    o.lock_trace = lock_trace;
    o.hwmon_device = hwmon_device;
    if (i2c_option->count() > 0) {
        // The prefix is 9 characters long, so a size of 9 means that nothing names the adapter
        // after it.
        if (!i2c_device.starts_with("/dev/i2c-") || i2c_device.size() == 9)
            return usage_error("--i2c-device names an adapter's node, /dev/i2c-N; see --help");
        o.i2c_device = i2c_device;
    }
    if (lock_wait_option->count() > 0) {
        const auto ms = parse_number(lock_wait);
        // 0 is a valid wait. It stays distinct from an absent option because o.lock_wait is an
        // optional, for which Open_The_Bus picks a default that depends on --serve.
        if (!ms || *ms > 60000) return usage_error("--lock-wait: '" + lock_wait + "' is not a number of milliseconds in 0..60000");
        o.lock_wait = std::chrono::milliseconds(*ms);
    }
    if (textfile_option->count() > 0) {
        o.textfile = textfile;
        // Its directory is looked at only once every privilege is gone.
        if (const std::string why = Check_Textfile_Name(o.textfile); !why.empty()) return usage_error(why);
    }
    if (bus_option->count() > 0) {
        // The names must match exactly, so "Auto" is refused.
        if (bus == "auto") o.bus = Bus_Mode::Auto;
        else if (bus == "ports") o.bus = Bus_Mode::Ports;
        else if (bus == "kernel") o.bus = Bus_Mode::Kernel;
        else if (bus == "hwmon") o.bus = Bus_Mode::Hwmon;
        else return usage_error("--bus: '" + bus + "' is none of auto, ports, kernel, hwmon");
    }
    // Only the name is kept. Bus_Run reads the file later, once the capabilities are gone, and
    // takes the default path when this is empty.
    if (limits_option->count() > 0) o.limits = limits;
    if (interval_option->count() > 0) {
        const auto ms = parse_number(interval);
        // `!ms` comes first so that an unreadable number is never dereferenced. 99 is refused,
        // while 100 and its hexadecimal form 0x64 pass.
        if (!ms || *ms < 100 || *ms > 3600000)
            return usage_error("--interval: '" + interval + "' is not a number of milliseconds in 100..3600000");
        o.interval = std::chrono::milliseconds(*ms);
        // Kept apart from the value, because --interval=2000 would otherwise look just like the
        // default and Check_Options could not tell that it was given.
        o.interval_given = true;
    }
    if (get_option->count() > 0) {
        // Guards the two indexed reads below.
        if (get.size() != 2) return usage_error("--get needs two values: SLAVE (0x03..0x77) and COMMAND (0..255)");
        const auto slave = parse_number(get[0]);
        const auto command = parse_number(get[1]);
        // "45" and "0x2D" name the same address; 0x78 is the first one refused at the upper end.
        if (!slave || *slave < 0x03 || *slave > 0x77)
            return usage_error("--get: slave address '" + get[0] + "' is not a 7-bit address in 0x03..0x77");
        if (!command || *command > 0xFF) return usage_error("--get: register '" + get[1] + "' is not in 0..255");
        // The range checks have to come before these casts: unchecked, 0x12D would be cut to 0x2D
        // and another device would be read than the one asked for. A filled get_slave is also what
        // makes Bus_Run read one byte instead of the sensors.
        o.get_slave = static_cast<std::uint8_t>(*slave);
        o.get_command = static_cast<std::uint8_t>(*command);
    }
    return std::nullopt;
}

// Expects an Options that Parse_Options has accepted, and changes nothing in it. It belongs before
// the bus is opened, since Open_The_Bus uses the test paths without asking again.
std::optional<Refusal> Check_Options(const Options& o, bool secure_run)
{
    // --simulate, --bus and --lock-wait are left out of this list and so stay open to the helper.
    // --interval needs no mention: --watch is refused here, so the interval rule further down
    // catches it.
    if (o.serve && (o.json || o.watch || o.trace || o.get_slave || !o.textfile.empty() || o.quiet || !o.limits.empty()))
        return usage_error("--serve takes no --json, --watch, --trace, --get, --textfile, --quiet or --limits; see --help");
    // Under a file capability the kernel marks the run secure: then the
    // options that exist for tests, which name paths, are not the caller's
    // to choose. --lock-wait only says how long this program waits, within
    // its bound: anyone's.
    if (secure_run && (o.lock_dir || !o.lock_trace.empty() || !o.hwmon_device.empty() || !o.i2c_device.empty())) {
        Refusal r = usage_error("--lock-dir, --lock-trace, --hwmon-device and --i2c-device are for tests, and refused "
                                "while this program holds a file capability; leave them out");
        // The window's helper says it in its refusal, which the window shows.
        r.as_reply = o.serve;
        return r;
    }
    // Privilege its user does not have (a file capability, a set-group-id
    // bit) reaches the monitor chip for that user, never the rest of the
    // bus: a read can act as a write on some SMBus devices, and the kernel
    // gives the whole bus only to root and the group i2c.
    if (secure_run && o.get_slave && *o.get_slave != winbond::chip_address && *o.get_slave != winbond::temp4_address &&
        *o.get_slave != winbond::temp5_address)
        return usage_error("--get reads only the monitor chip's addresses 0x2D, 0x48 and 0x49 while this program runs "
                           "with privilege its user does not have; run it as root for any other address");
    // An option that would do nothing here is a mistake to say, not to ignore.
    if (o.interval_given && !o.watch)
        return usage_error("--interval sets the time between readouts of --watch; add --watch, or leave it out");
    if (o.quiet && o.textfile.empty())
        return usage_error("--quiet leaves the readings to --textfile alone; add --textfile=FILE, or leave it out");
    // The mode has to be spelled out: the default auto does not count, even on a machine where it
    // would settle on the hwmon driver. With --simulate the option is refused under any mode.
    if (!o.hwmon_device.empty() && (o.simulate || o.bus != Bus_Mode::Hwmon))
        return usage_error("--hwmon-device names the kernel driver's device for --bus=hwmon; add --bus=hwmon, or leave it out");
    // The same rule for the kernel's adapter; the form of the node's name was checked while
    // parsing.
    if (!o.i2c_device.empty() && (o.simulate || o.bus != Bus_Mode::Kernel))
        return usage_error("--i2c-device names the adapter for --bus=kernel; add --bus=kernel, or leave it out");
    // --json and --trace are still allowed, and with --json the byte is printed as "get" in the
    // object. Limits would have no effect, as Bus_Run does not load them for a single byte.
    if (o.get_slave && (o.watch || !o.textfile.empty() || !o.limits.empty()))
        return usage_error("--get reads one byte and nothing else; it takes no --watch, --textfile or --limits");
    return std::nullopt;
}

}  // namespace cli
