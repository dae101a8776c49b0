#include <gtest/gtest.h>
#include <sys/io.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "korvex_version.h"
#include "Lock_Holder.h"
#include "Run_Program.h"
#include "helper/bus/Named_Lock.h"

namespace {

// The tool's named locks live in a directory of the tests' own.
const std::string& lock_dir()
{
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("korvex-cli-locks-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// ...removed when the test program ends.
struct Remove_Lock_Dir : ::testing::Environment {
    void TearDown() override { std::filesystem::remove_all(lock_dir()); }
};
const auto* const remove_lock_dir = ::testing::AddGlobalTestEnvironment(new Remove_Lock_Dir);

Run_Result cli(std::vector<std::string> args)
{
    args.insert(args.begin(), "--lock-dir=" + lock_dir());
    return Run_Program(KORVEX_CLI, args);
}

std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(Cli, DefaultMachineShowsTheControllerAsTheMainTabDoes)
{
    const auto r = cli({"--simulate=ich2-still"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Load form ...\n"
              "Scan PCI ...\n"
              "Scan PCI ended ...\n"
              "Read SMBUS ...\n"
              "Start program ... \n"
              "Vendor ID : 0x8086\n"
              "Name : Intel\u00AE\n"
              "Device ID : 0x2443\n"
              "Name : 82801BA/ICH2\n"
              "Revision : 0x02\n"
              "Bus nr. : 0x00\n"
              "Device nr. : 0x1F\n"
              "Function nr. : 0x03\n"
              "SMBUS Address : 0xE800\n"
              "Vendor name : Winbond\n"
              "Chip name : W83782d\n"
              "Vendor ID : 0x5CA3\n"
              "Device ID : 0x30\n"
              "VCOREA : 1.74\n"
              "VINR0 : 1.76\n"
              "+3.3V : 3.30\n"
              "+5V : 5.00\n"
              "+12V : 11.98\n"
              "-5V : -4.95\n"
              "-12V : -11.89\n"
              "VBAT : 3.01\n"
              "+5VSB : 5.00\n"
              "Temp 01 : 45.0\u00B0C\n"
              "Temp 02 : 40.5\u00B0C\n"
              "Temp 03 : 31.0\u00B0C\n"
              "Temp 04 : 31.0\u00B0C\n"
              "Temp 05 : 40.0\u00B0C\n"
              "Fan 1 : 4500\n"
              "Fan 2 : 4560\n"
              "Fan 3 : 4411\n");
}

TEST(Cli, JsonCarriesChipAndReadout)
{
    const auto r = cli({"--simulate=piix4-as99127f", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("chip"), nlohmann::json::parse(R"({"VendorID": 4803, "VendorName": "Asustek", "ChipID": 48, "ChipName": "AS99127F"})"));
    const auto& packet = doc.at("packet");
    EXPECT_EQ(packet.size(), 17u);
    EXPECT_EQ(packet.at("Volt7"), "-12.00");
    EXPECT_EQ(packet.at("VBat"), "n.p.");
    EXPECT_EQ(packet.at("Temp1"), "45.0\u00B0C");
    EXPECT_NE(r.out.find("\"packet\":{\"Volt1\":"), std::string::npos);  // in the order of the record
    // For scripts the same readings as numbers, whatever the locale; none where the text is n.p.
    const auto& readings = doc.at("readings");
    EXPECT_EQ(readings.at("Volt7").at("caption"), "-12V");
    EXPECT_NEAR(readings.at("Volt7").at("value").get<double>(), -12.0, 0.005);
    EXPECT_EQ(readings.at("Temp1").at("value"), 45.0);
    EXPECT_FALSE(readings.contains("VBat"));
    EXPECT_FALSE(doc.contains("faults") || doc.contains("no_answer")) << "absent when empty";
}

TEST(Cli, WatchReadsEveryIntervalUntilTerminated)
{
    // Stopped once its third readout is out, however long that takes here.
    const auto r = Run_Program_Until(KORVEX_CLI, {"--lock-dir=" + lock_dir(), "--simulate", "--json", "--watch", "--interval=100"},
                                     [](const Run_Result& so_far) { return count_lines(so_far.out) >= 3; });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(count_lines(r.out), 3u);
    std::string line;
    std::istringstream in(r.out);
    while (std::getline(in, line)) EXPECT_EQ(nlohmann::json::parse(line).at("packet").size(), 17u);
}

struct Faults_Row {
    const char* machine;  // a preset or a scenario file's text
    int status;
    std::vector<std::string> faults, no_answer;
};
void PrintTo(const Faults_Row& r, std::ostream* os) { *os << r.machine; }
class Faults_In_Json : public ::testing::TestWithParam<Faults_Row> {};

// What went wrong is in the JSON, beside texts that stay as they are.
TEST_P(Faults_In_Json, NameWhatWentWrong)
{
    std::string machine = GetParam().machine;
    std::filesystem::path file;
    if (machine.starts_with("{")) {
        file = std::filesystem::path(lock_dir()) / "machine.json";
        std::ofstream(file) << machine;
        machine = file.string();
    }
    const auto r = cli({"--simulate=" + machine, "--json"});
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    // Silent devices are said on stderr too, in one line, so that nobody
    // takes their zeros for readings.
    if (!GetParam().no_answer.empty()) {
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("the values shown for them are not readings"), std::string::npos) << r.err;
        for (const auto& a : GetParam().no_answer) EXPECT_NE(r.err.find(a), std::string::npos) << a << ": " << r.err;
    } else if (GetParam().status == 0) {
        EXPECT_EQ(r.err, "");
    }
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.value("faults", std::vector<std::string>{}), GetParam().faults);
    EXPECT_EQ(doc.value("no_answer", std::vector<std::string>{}), GetParam().no_answer);
    EXPECT_EQ(doc.at("packet").size(), 17u);
    // What a dead host costs is counted on bus time, in the helper's test
    // (Serve_Test.ADeadHostAnswersWithinOneBound): a wall clock here would
    // measure the machine.
    if (!file.empty()) std::filesystem::remove(file);
}

// A host that loses every cycle to another master (status 0x08): no value is
// a reading, in the JSON, on stderr, in the textfile and for --get.
TEST(Cli, ABusFaultIsNoReading)
{
    const std::string file = lock_dir() + "/collision.json";
    std::ofstream(file) << R"({"pci": [{"bus": 0, "device": 31, "function": 3,
        "config": {"0x00": "0x24438086", "0x08": "0x0C050002", "0x20": "0x0000E801"}}],
        "smbus": {"base": "0xE800", "collision": true, "devices": [{"address": "0x2D", "model": "W83782D"}]}})";
    const std::string textfile = lock_dir() + "/collision.prom";
    const auto r = cli({"--simulate=" + file, "--json", "--textfile=" + textfile});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "korvex-cli: the SMBus cycles with the monitor chip at 0x2D, the temperature output at 0x48 and the "
                     "temperature output at 0x49 failed (the host reported a failed cycle, or lost the bus to another master "
                     "on every try): the values shown for them are not readings\n");
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("faults"), nlohmann::json::parse(R"(["smbus_bus_fault"])"));
    EXPECT_EQ(doc.at("bus_fault"), nlohmann::json::parse(R"(["0x2D", "0x48", "0x49"])"));
    std::ifstream in(textfile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("korvex_voltage_volts{"), std::string::npos) << text;
    EXPECT_EQ(text.find("korvex_temperature_celsius{"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_readout_success 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_faults_total{fault=\"smbus_bus_fault\"} 1\n"), std::string::npos) << text;
    const auto get = cli({"--simulate=" + file, "--get", "0x2d", "0x4f"});
    EXPECT_EQ(get.status, 5);
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(count_lines(get.err), 1u) << get.err;
    std::filesystem::remove(file);
    std::filesystem::remove(textfile);
}

// A PIIX4 whose base register points where no SMBus host answers: its ports read 0xFF.
constexpr const char* dead_host = R"({"pci": [{"bus": 0, "device": 7, "function": 3,
    "config": {"0x00": "0x71138086", "0x08": "0x0C050003", "0x90": "0x0000FFF1"}}],
    "smbus": {"base": "0x5000", "devices": [{"address": "0x2D", "model": "W83781D"}]}})";
// No LM75 outputs: the temperatures at 0x48 and 0x49 read as 0.0 and are said to be missing.
constexpr const char* no_outputs = R"({"pci": [{"bus": 0, "device": 31, "function": 3,
    "config": {"0x00": "0x24438086", "0x08": "0x0C050002", "0x20": "0x0000E801"}}],
    "smbus": {"base": "0xE800", "devices": [{"address": "0x2D", "model": "W83782D", "temp_outputs": false}]}})";

INSTANTIATE_TEST_SUITE_P(
    Cli, Faults_In_Json,
    ::testing::Values(Faults_Row{"ich2-still", 0, {}, {}}, Faults_Row{"piix4-as99127f", 0, {}, {}},
                      // The chip silent: status 8; its outputs alone: said, status 0.
                      Faults_Row{"ich2-nochip", 8, {}, {"0x2D", "0x48", "0x49"}},
                      Faults_Row{no_outputs, 0, {}, {"0x48", "0x49"}},
                      Faults_Row{dead_host, 5, {"smbus_host_stuck"}, {}}),
    [](const auto& p) {
        const std::string m = p.param.machine;
        if (m == dead_host) return std::string("dead_host");
        if (m == no_outputs) return std::string("no_temperature_outputs");
        std::string n = m;
        for (char& c : n) if (c == '-') c = '_';
        return n;
    });

TEST(Cli, OutputThatCannotBeWrittenIsAnError)
{
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int saved = dup(1);
    dup2(full, 1);
    const auto r = Run_Program_Inherit_Stdout(KORVEX_CLI, {"--lock-dir=" + lock_dir(), "--simulate"});
    dup2(saved, 1);
    close(saved);
    close(full);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "korvex-cli: cannot write the output: No space left on device\n");
}

TEST(Cli, WatchIntoAPipeThatClosesEndsQuietly)
{
    const std::string command = std::string("'") + KORVEX_CLI + "' --lock-dir='" + lock_dir() +
                                "' --simulate --watch --interval=100 | head -n 1 > /dev/null; echo ${PIPESTATUS[0]}";
    const auto r = Run_Program("/bin/bash", {"-c", command});
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_EQ(r.err, "");
}

// A reader that stops reading fills the pipe: the watch then waits to
// write, and a stop signal still ends it, in order and with status 0.
TEST(Cli, WatchIntoAFullPipeEndsOnSigterm)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    const int size = fcntl(out[1], F_GETPIPE_SZ);
    const std::string dir_arg = "--lock-dir=" + lock_dir();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(KORVEX_CLI, KORVEX_CLI, dir_arg.c_str(), "--simulate", "--json", "--watch", "--interval=100", nullptr);
        _exit(127);
    }
    close(out[1]);
    // Until the pipe holds what it takes (a readout at least) and nothing
    // more comes for five intervals: the tool waits to write.
    int queued = 0, before = -1, same = 0;
    for (int i = 0; i < 12000 && (queued == 0 || same < 50); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(out[0], FIONREAD, &queued);
        same = queued == before ? same + 1 : 0;
        before = queued;
    }
    ASSERT_GT(queued, 0) << "timed out after 120 s waiting for a readout in the pipe";
    ASSERT_LE(queued, size);
    const int status = Terminate_Within(pid, std::chrono::seconds(120), "a watch that waits to write");
    if (status != -1) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(out[0]);
}

// Between readouts the tool sleeps until the next is due: a handful of
// wake-ups in a second, not one every 20 ms; and a stop signal still ends it at once.
TEST(Cli, WatchSleepsUntilTheNextReadout)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string dir_arg = "--lock-dir=" + lock_dir();  // made here, not in the child
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(KORVEX_CLI, KORVEX_CLI, dir_arg.c_str(), "--simulate", "--watch", "--interval=3600000", nullptr);
        _exit(127);
    }
    close(out[1]);
    auto switches = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        long total = 0;
        for (std::string key; in >> key;) {
            long v = 0;
            if (key == "voluntary_ctxt_switches:" && in >> v) total += v;
        }
        return total;
    };
    // Until the first readout is out.
    std::string seen;
    char buf[8192];
    for (ssize_t n; seen.find("Fan 3") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = switches();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long woke = switches() - before;
    // Waiting for the next readout would take the rest of an hour: the
    // bound, minutes for a busy machine, tells the two apart.
    const int status = Terminate_Within(pid, std::chrono::seconds(120), "a watch stopped between its readouts");
    close(out[0]);
    EXPECT_LT(woke, 10) << "it woke up to look at the clock";
    if (status != -1) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(Cli, WatchAfterALongLockWaitDoesNotBurst)
{
    const std::string trace = lock_dir() + "/burst-trace";
    std::filesystem::remove(trace);
    const pid_t pid = fork();
    if (pid == 0) {
        (void)!freopen("/dev/null", "w", stdout);
        execl(KORVEX_CLI, KORVEX_CLI, ("--lock-dir=" + lock_dir()).c_str(), ("--lock-trace=" + trace).c_str(), "--simulate",
              "--watch", "--interval=200", "--lock-wait=5000", nullptr);
        _exit(127);
    }
    auto takes = [&] {
        std::ifstream in(trace);
        std::vector<long long> t;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("take ")) t.push_back(std::stoll(line.substr(5)));
        return t;
    };
    auto wait_for_takes = [&](std::size_t n) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (takes().size() < n && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return takes().size() >= n;
    };
    EXPECT_TRUE(wait_for_takes(3));  // the chip stage and two readouts
    std::size_t before = 0;
    {
        // Another program keeps the bus for 1.5 s: one readout waits it out.
        Lock_Holder holder(lock_dir() + "/Access_SMBUS.HTP.Method");
        EXPECT_TRUE(holder.holding());
        before = takes().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    EXPECT_TRUE(wait_for_takes(before + 4));  // the late readout and three after it
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const auto t = takes();
    std::filesystem::remove(trace);
    ASSERT_GE(t.size(), before + 4);
    // After the late readout, one every 200 ms again: catching up would put
    // the next ones a readout's length (some tens of ms) apart.
    for (std::size_t i = before + 1; i < before + 4; ++i)
        EXPECT_GT(t[i] - t[i - 1], 100'000'000LL) << "readout " << i << " came " << (t[i] - t[i - 1]) / 1000000 << " ms after the last";
}

// The package's link in node_exporter's directory stays a link: a textfile
// path that is one is refused, never replaced and never followed.
// A watch started while another program holds the bus waits, at its chip
// stage and its first readout, as at every later one: each interval says
// what held it in a JSON line of its own, and the readouts come once it is free.
TEST(Cli, AWatchWaitsForTheBusFromItsStartAndEachIntervalGivesItsLine)
{
    std::optional<Lock_Holder> holder(std::in_place, lock_dir() + "/Access_SMBUS.HTP.Method");
    ASSERT_TRUE(holder->holding());
    auto lines = [](const std::string& out) {
        std::vector<nlohmann::json> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line, nullptr, false));
        return v;
    };
    const auto r = Run_Program_Until(
        KORVEX_CLI, {"--lock-dir=" + lock_dir(), "--simulate=ich2-still", "--json", "--watch", "--interval=100", "--lock-wait=50"},
        [&](const Run_Result& so_far) {
            // Two intervals held, then the bus is let go.
            if (holder && count_lines(so_far.out) >= 2) holder.reset();
            const auto v = lines(so_far.out);
            return std::count_if(v.begin(), v.end(), [](const nlohmann::json& j) { return j.contains("packet"); }) >= 2;
        });
    holder.reset();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto v = lines(r.out);
    ASSERT_GE(v.size(), 4u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(v[i].value("faults", nlohmann::json()), nlohmann::json::array({"smbus_lock_held"})) << r.out;
        EXPECT_FALSE(v[i].contains("packet") || v[i].contains("readings")) << r.out;
    }
    EXPECT_TRUE(v.back().contains("packet")) << r.out;
    EXPECT_FALSE(v.back().contains("faults")) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find("readouts wait until it is free"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("free again"), std::string::npos) << r.err;
}

TEST(Cli, ATextfileThatIsALinkIsRefused)
{
    const std::filesystem::path dir = lock_dir();
    const auto target = dir / "served.prom", link = dir / "link.prom";
    std::filesystem::remove(link);
    std::ofstream(target) << "";
    std::filesystem::create_symlink(target, link);
    const auto r = cli({"--simulate", "--quiet", "--textfile=" + link.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvex-cli: --textfile: " + link.string() + " is a symbolic link (to " + target.string() +
                         "), refused: name the file itself; the service writes /var/lib/korvex/korvex.prom\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    std::filesystem::remove(link);
    std::filesystem::remove(target);
}

TEST(Cli, TextfileHoldsTheReadoutAndQuietPrintsNothing)
{
    const std::string file = lock_dir() + "/korvex.prom";
    const auto r = cli({"--simulate=ich2-still", "--textfile=" + file, "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("korvex_voltage_volts{sensor=\"Volt1\",label=\"VCOREA\"} 1.744\n"), std::string::npos) << text;
    // The exact reading's double in its shortest text: 206 x 0.016 is 3.296, not 3.2960000000000003.
    EXPECT_NE(text.find("korvex_voltage_volts{sensor=\"Volt3\",label=\"+3.3V\"} 3.296\n"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_readout_success 1\n"), std::string::npos) << text;
    // In seconds: a readout on the simulated PC takes some tens of milliseconds.
    const std::string duration = "\nkorvex_readout_duration_seconds ";
    const auto at = text.find(duration);
    ASSERT_NE(at, std::string::npos) << text;
    const double seconds = std::stod(text.substr(at + duration.size()));
    EXPECT_GT(seconds, 0.0) << text;
    EXPECT_LT(seconds, 5.0) << "not in seconds: " << text.substr(at + 1, 60);
    std::filesystem::remove(file);
    const auto bad = cli({"--simulate", "--textfile=" + lock_dir() + "/korvex.txt"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(count_lines(bad.err), 1u) << bad.err;
    EXPECT_EQ(cli({"--serve", "--textfile=" + file}).status, 2);
}

TEST(Cli, EveryPresetPrintsTheWholeReadout)
{
    for (const char* preset : {"ich2", "ich2-still", "ich2-w83781d", "ich2-w83783s", "ich2-w83627hf", "ich2-nochip",
                               "piix4", "piix4-as99127f", "ich", "ich0"}) {
        const auto r = cli({std::string("--simulate=") + preset});
        EXPECT_EQ(r.status, std::string_view(preset) == "ich2-nochip" ? 8 : 0) << preset << ": " << r.err;
        EXPECT_EQ(count_lines(r.out), 5u + 9u + 4u + 17u) << preset;
    }
}

TEST(Cli, JsonCarriesThePciRecord)
{
    const auto r = cli({"--simulate=ich2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(count_lines(r.out), 1u);
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("pci"), nlohmann::json::parse(R"({"VendorID": 32902, "VendorName": "Intel®", "DeviceID": 9283,
        "DeviceName": "82801BA/ICH2", "Revision": 2, "Bus": 0, "Device": 31, "Func": 3, "SMBusAddress": 59392})"));
}

TEST(Cli, NoControllerGivesTheNotFoundLinesAndStatusOne)
{
    const auto r = cli({"--simulate=none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Load form ...\nScan PCI ...\nPCI chip not found or unknow !!!\nSTOP program !!!\n");
    const auto j = cli({"--simulate=none", "--json"});
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(nlohmann::json::parse(j.out).at("pci").at("SMBusAddress"), 0);
}

// A controller found but not used says why in both forms: in the text's log,
// and for --json (whose standard output is the object alone) on stderr.
TEST(Cli, ABaseAmongTheLegacyDevicesSaysWhyInTextAndJson)
{
    const std::string file = lock_dir() + "/legacy.json";
    std::ofstream(file) << R"({"pci": [{"bus": 0, "device": 7, "function": 3,
        "config": {"0x00": "0x71138086", "0x08": "0x06800002", "0x90": "0x00000071"}}],
        "smbus": {"base": "0x0070", "devices": []}})";
    const std::string why = "The SMBus base 0x0070 of the 82371AB/EB (PIIX4) lies among the PC's legacy devices (below "
                            "0x0100): the controller is not used";
    const auto text = cli({"--simulate=" + file});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("\n" + why + "\n"), std::string::npos) << text.out;
    const auto json = cli({"--simulate=" + file, "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "korvex-cli: " + why + "\n");
    EXPECT_EQ(nlohmann::json::parse(json.out).at("pci").at("SMBusAddress"), 0);
    std::filesystem::remove(file);
}

TEST(Cli, GetReadsOneByte)
{
    // The byte alone on stdout, as i2cget prints it.
    const auto spd = cli({"--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(spd.status, 0) << spd.err;
    EXPECT_EQ(spd.out, "0x80\n");
    EXPECT_EQ(spd.err, "");
    // The chip's bank register is not touched: the power-on high vendor byte.
    EXPECT_EQ(cli({"--simulate=ich2-still", "--get", "0x2d", "0x4f"}).out, "0x5c\n");  // lower case, as i2cget
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"--simulate", "--get", "0x2E", "0x10"};
        if (json) args.emplace_back("--json");
        const auto nobody = cli(args);
        EXPECT_EQ(nobody.status, 8);
        EXPECT_EQ(nobody.out, "");
        EXPECT_EQ(nobody.err, "korvex-cli: no answer from the SMBus device at 0x2E: nothing there acknowledged its address\n");
    }
    const auto decimal = cli({"--simulate", "--json", "--get", "80", "2"});
    EXPECT_EQ(nlohmann::json::parse(decimal.out).at("get"), 4);
}

TEST(Cli, BadUsageIsOneLineAndStatusTwo)
{
    const std::vector<std::vector<std::string>> cases{
        {"--frobnicate"},           {"--get", "0x50"},          {"--get", "0x78", "0"}, {"--get", "0x02", "0"},
        {"--get", "0x50", "256"},   {"--get", "fifty", "0"},    {"--simulate="},        {"--simulate=/nonexistent.json"},
        {"--get", "0x50", "-1"},
        // Options that would do nothing in the combination given.
        {"--simulate", "--interval=500"}, {"--simulate", "--quiet"}, {"--simulate", "--watch", "--get", "0x50", "0"},
        {"--hwmon-device=/sys/bus/i2c/devices/0-002d"}, {"--simulate", "--bus=hwmon", "--hwmon-device=/tmp"},
        {"--bus=sensors"},
        // An empty value never takes the next word for it (that would leave the simulated PC).
        {"--lock-dir=", "--simulate"}, {"--simulate", "stray"},
        // A value on a flag is a mistake: --watch=3 must not read every 2 s.
        {"--simulate", "--watch=3"}, {"--simulate", "--json=no"}, {"--simulate", "--trace=1"}};
    for (const auto& args : cases) {
        const auto r = cli(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_TRUE(r.err.starts_with("korvex-cli: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A reading out of its limits is marked after its value, its alarm said
// once however many readouts it lasts; the user's limits stand over the
// chip's, and a bad limits file is refused in one line.
TEST(Cli, AReadingInAlarmIsMarkedAndSaidOnceAndTheLimitsFileStandsOverTheChips)
{
    const auto r = cli({"--simulate=ich2-fan-alarm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nFan 3 : 2812 ALARM\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFan 1 : 4500\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "korvex-cli: Fan 3 is in alarm: 2812 (min 3000 rpm)\n");

    const auto w = Run_Program_Until(KORVEX_CLI, {"--lock-dir=" + lock_dir(), "--simulate=ich2-fan-alarm", "--json", "--watch", "--interval=100"},
                                     [](const Run_Result& so_far) { return count_lines(so_far.out) >= 3; });
    EXPECT_EQ(w.err, "korvex-cli: Fan 3 is in alarm: 2812 (min 3000 rpm)\n");
    std::string line;
    std::istringstream in(w.out);
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j.at("alarms"), nlohmann::json::array({"Fan3"})) << line;
        EXPECT_EQ(j.at("readings").at("Fan3").at("min"), 3000.0) << line;
    }

    const auto path = std::filesystem::path(lock_dir()) / "limits";
    std::ofstream(path) << "Fan3 min 2000  # the case fan runs slow\nVolt1 max 1.7\n";
    const auto mine = cli({"--simulate=ich2-fan-alarm", "--limits=" + path.string()});
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_NE(mine.out.find("\nFan 3 : 2812\n"), std::string::npos) << mine.out;
    EXPECT_NE(mine.out.find("\nVCOREA : 1.74 ALARM\n"), std::string::npos) << mine.out;
    EXPECT_EQ(mine.err, "korvex-cli: VCOREA is in alarm: 1.74 (max 1.70 V, the limits file's)\n");

    std::ofstream(path) << "Fan3 min 2000\nFan4 min 1\n";
    const auto bad = cli({"--simulate=ich2-still", "--limits=" + path.string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.substr(0, bad.err.find(";")), "korvex-cli: " + path.string() + ":2: no reading is named 'Fan4'");
    EXPECT_EQ(count_lines(bad.err), 1u) << bad.err;
    EXPECT_EQ(bad.out.find("VCOREA"), std::string::npos) << "no readout with a file refused: " << bad.out;
}

// A device at 0x2D that is none of the five chips (a display's EEPROM, say)
// is read as the Part reads an unnamed chip, but said in one line and marked
// in the JSON; a known chip is not.
TEST(Cli, AnUnknownDeviceAtTheChipsAddressIsSaidAndMarked)
{
    const auto path = std::filesystem::path(lock_dir()) / "unknown-chip.json";
    std::filesystem::create_directories(lock_dir());
    std::ofstream(path) << R"({"pci": [{"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24438086",
        "0x08": "0x0C050002", "0x20": "0x0000E801"}}], "smbus": {"base": "0xE800", "devices": [
        {"address": "0x2D", "model": "registers", "registers": {"0x4F": "0x40"}}, {"address": "0x48", "model": "LM75"},
        {"address": "0x49", "model": "LM75"}]}})";
    const auto r = cli({"--simulate=" + path.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "korvex-cli: the device at 0x2D is not a chip Korvex knows (vendor 0x4040, chip 0x00): its registers "
                     "are read as a Winbond chip's are, and the values shown may be no readings at all\n");
    EXPECT_EQ(nlohmann::json::parse(r.out).value("unknown_chip", false), true) << r.out;
    const auto known = cli({"--simulate=ich2-still", "--json"});
    EXPECT_FALSE(nlohmann::json::parse(known.out).contains("unknown_chip")) << known.out;
}

TEST(Cli, BadScenarioFileNamesFileAndField)
{
    const auto path = std::filesystem::temp_directory_path() / "korvex-cli-bad-scenario.json";
    std::ofstream(path) << R"({"smbus": {"base": "0xE800", "devices": [{"address": "0x50", "model": "eeprom"}]}})";
    const auto r = cli({"--simulate=" + path.string()});
    std::filesystem::remove(path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvex-cli: " + path.string() +
                         ": smbus.devices[0].model: unknown model \"eeprom\"; expected \"registers\", \"LM75\", \"W83781D\", \"W83782D\", \"W83783S\", \"W83627HF\", \"AS99127F\" or \"banked\"\n");
}

TEST(Cli, TraceShowsEveryPortAccess)
{
    const auto r = cli({"--simulate", "--trace", "--get", "0x50", "0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.starts_with("in32 0x0CF8 0x00000000\nout32 0x0CF8 0x80000000\nin32 0x0CFC 0x11308086\n"
                                  "out32 0x0CF8 0x00000000\n"))
        << r.err.substr(0, 200);
    // The walk up to 00:1F.3 and two more reads, then the byte cycle on the host block.
    EXPECT_NE(r.err.find("out8 0xE804 0xA1\nout8 0xE802 0x48\n"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("in8 0xE806 0x00\nin8 0xE805 0x80\n"));
}

TEST(Cli, OpensBothNamedLocksAndWaitsForTheBus)
{
    const auto smbus_lock = lock_dir() + "/Access_SMBUS.HTP.Method";
    Lock_Holder holder(smbus_lock);
    ASSERT_TRUE(holder.holding());
    // The walk needs no lock; the chip stage does.
    const auto r = cli({"--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "korvex-cli: another program has held the SMBus lock " + smbus_lock +
                         " for 3 s; try again when it is done\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::exists(lock_dir() + "/Access_ISABUS.HTP.Method"));
    holder.release();
    EXPECT_EQ(cli({"--simulate", "--get", "0x50", "0"}).status, 0);
}

TEST(Cli, TheLockWaitAskedForIsTheWaitMade)
{
    const auto smbus_lock = lock_dir() + "/Access_SMBUS.HTP.Method";
    Lock_Holder holder(smbus_lock);
    ASSERT_TRUE(holder.holding());
    // Beside it, the same run asked to wait a minute (the longest wait it
    // takes): the short wait must end while the long one still waits.
    const pid_t longer = fork();
    if (longer == 0) {
        (void)!freopen("/dev/null", "w", stderr);
        execl(KORVEX_CLI, KORVEX_CLI, ("--lock-dir=" + lock_dir()).c_str(), "--simulate", "--lock-wait=60000", "--get", "0x50",
              "0", nullptr);
        _exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto r = cli({"--simulate", "--lock-wait=200", "--get", "0x50", "0"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(waitpid(longer, nullptr, WNOHANG), 0) << "the minute's wait ended before the 0.2 s one";
    kill(longer, SIGKILL);
    waitpid(longer, nullptr, 0);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(" for 0.2 s;"), std::string::npos) << r.err;
    EXPECT_GE(took, std::chrono::milliseconds(200)) << "it waited less than asked";
}

// Set-group-id (as the package installs it), the run is a secure one for a
// user the group raises; for root, who has the group's privilege and more,
// it is not: root keeps the whole range of --get and the test options.
TEST(Cli, RootIsNoSecureRunUnderTheGroup)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root, as CI runs";
    const std::filesystem::path dir = std::filesystem::path(lock_dir()) / "setgid";
    std::filesystem::create_directories(dir);
    const std::filesystem::path copy = dir / "korvex-cli";
    std::filesystem::copy_file(KORVEX_CLI, copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chown(copy.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(copy.c_str(), 02755), 0);
    const auto r = Run_Program(copy.string(), {"--lock-dir=" + lock_dir(), "--simulate", "--get", "0x50", "0"});
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.err.find("while this program runs with privilege"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("refused while this program holds a file capability"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 2) << r.err;
}

// A lock that cannot be had leaves the bus alone: another program may be
// driving it. One line names the file and what mends it; exit 4.
struct Unusable_Lock_Row {
    const char* name;
    std::function<std::string(const std::filesystem::path& dir)> make;  // the --lock-dir; "" skips the row
    std::string said;                                                   // in the line, after "korvex-cli: "
};

class Unusable_Locks : public ::testing::TestWithParam<Unusable_Lock_Row> {};

TEST_P(Unusable_Locks, LeaveTheBusAloneAndSayWhy)
{
    const auto& row = GetParam();
    const std::filesystem::path base = std::filesystem::path(lock_dir()) / row.name;
    std::filesystem::create_directories(base);
    const std::string dir = row.make(base);
    if (dir.empty()) GTEST_SKIP() << "needs root to plant another user's file";
    const auto r = Run_Program(KORVEX_CLI, {"--lock-dir=" + dir, "--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("korvex-cli: the SMBus is not used without its lock: ")) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    std::filesystem::permissions(base, std::filesystem::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Unusable_Locks,
    ::testing::Values(
        Unusable_Lock_Row{"missing", [](const auto& d) { return (d / "none").string(); },
                          "cannot open the lock directory"},
        // Anyone could remove the file there, or plant one of that name.
        Unusable_Lock_Row{"writable",
                          [](const auto& d) {
                              std::filesystem::permissions(d, std::filesystem::perms::all);
                              return d.string();
                          },
                          "must belong to root and be writable by nobody else"},
        Unusable_Lock_Row{"planted",
                          [](const auto& d) {
                              if (geteuid() != 0) return std::string();
                              const auto f = d / "Access_SMBUS.HTP.Method";
                              std::ofstream{f};
                              if (chown(f.c_str(), 65534, 65534) != 0) return std::string();
                              return d.string();
                          },
                          "belongs to uid 65534, not to root"}),
    [](const auto& row) { return std::string(row.param.name); });

// A simulated PC is no bus of the machine: the machine's lock is never
// opened for it, so a real program's lock cannot stall it.
TEST(Cli, ASimulatedPcTakesNoMachineLock)
{
    const std::string trace = lock_dir() + "/opens.strace";
    // LeakSanitizer cannot run under ptrace: the sanitizer build's leak check is left out here.
    const auto r = Run_Program("/usr/bin/strace", {"-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=open,openat,mkdir", "-o",
                                                   trace, KORVEX_CLI, "--simulate", "--get", "0x50", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(trace);
    const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(calls.find("openat"), std::string::npos) << "strace saw nothing";
    EXPECT_EQ(calls.find(std::string(named_lock::machine_dir)), std::string::npos) << calls;
    EXPECT_EQ(calls.find(std::string(named_lock::smbus_name)), std::string::npos) << calls;
}

// The user's --textfile is looked at only after every capability is gone:
// no stat, lstat or access of its directory or name before the drop.
TEST(Cli, TheTextfilesPathIsLookedAtAfterTheDrop)
{
    const std::string dir = lock_dir() + "/textfile-place";
    std::filesystem::create_directories(dir);
    const std::string trace = lock_dir() + "/textfile.strace";
    const auto r = Run_Program("/usr/bin/strace", {"-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=capset,%stat,%file", "-o",
                                                   trace, KORVEX_CLI, "--lock-dir=" + lock_dir(), "--simulate", "--quiet",
                                                   "--textfile=" + dir + "/korvex.prom"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto first = [&](const std::string& what) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(what) != std::string::npos) return i;
        return lines.size();
    };
    const auto drop = first("capset(");
    const auto look = first(dir);
    ASSERT_LT(drop, lines.size()) << "strace saw no capset";
    ASSERT_LT(look, lines.size()) << "the textfile was never looked at";
    EXPECT_LT(drop, look) << lines[look];
    std::filesystem::remove(trace);
}

TEST(Cli, HelpAndVersion)
{
    const auto help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--simulate", "--get", "ich2", "piix4", "none", "Exit status", "setcap cap_sys_rawio,cap_sys_admin+ep"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const auto version = cli({"--version"});
    EXPECT_EQ(version.out, "korvex-cli " KORVEX_VERSION "\n");
    EXPECT_TRUE(version.out.starts_with("korvex-cli 1.10")) << version.out;
}

// Whether the kernel lists one of the four controllers on this machine.
bool machine_has_a_known_controller()
{
    std::error_code ec;
    for (const auto& d : std::filesystem::directory_iterator("/sys/bus/pci/devices", ec)) {
        std::ifstream v(d.path() / "vendor"), id(d.path() / "device");
        std::string vendor, device;
        v >> vendor;
        id >> device;
        if (vendor == "0x8086" && (device == "0x7113" || device == "0x2413" || device == "0x2423" || device == "0x2443"))
            return true;
    }
    return false;
}

// Here, as on most machines today, the kernel lists none of the four: every
// mode says so in one line and ends with the walk's not-found lines, status 1.
// (Refused ports, exit 3, are proven in the emulated PC.)
TEST(Cli, AMachineWithoutAKnownControllerIsToldSoInEveryMode)
{
    if (machine_has_a_known_controller()) GTEST_SKIP() << "this machine has one of the four controllers";
    for (const char* mode : {"--bus=auto", "--bus=ports", "--bus=kernel"}) {
        const auto r = cli({mode});
        EXPECT_EQ(r.status, 1) << mode << ": " << r.err;
        EXPECT_EQ(r.err, "korvex-cli: this machine has none of the four SMBus controllers Korvex knows (Intel PIIX4, ICH, "
                         "ICH0, ICH2), so Korvex cannot read its sensors; --simulate shows the program on a simulated PC\n")
            << mode;
        EXPECT_EQ(r.out, "Load form ...\nScan PCI ...\nPCI chip not found or unknow !!!\nSTOP program !!!\n") << mode;
    }
}

}  // namespace
