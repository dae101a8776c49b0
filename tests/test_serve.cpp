// The bus helper's loop as a client meets it: requests in, replies out, every
// request checked as hostile input, and a stop that leaves the bus in order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Run_Program.h"
#include "Sim_Fixture.h"
#include "common/Protocol.h"
#include "common/Readout.h"
#include "helper/Serve.h"
#include "helper/bus/Named_Lock.h"
#include "helper/sensor/winbond.h"
#include "sim/Scenario.h"
#include "sim/Sensor_Chips.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Serve_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvex-serve-" + std::to_string(getpid()));
        fs::create_directories(dir);
        Reset_PCI_State();
        Reset_Chip_Flags();
    }
    void TearDown() override
    {
        hang_up();
        scope.reset();
        Set_Bus_Clock(nullptr);
        fs::remove_all(dir);
    }
    void boot(const char* preset, unsigned busy_polls = 1)
    {
        auto made = sim::Make_Preset(preset);
        ASSERT_TRUE(made.pc) << made.error;
        pc = std::move(made.pc);
        pc->smbus.busy_polls = busy_polls;
        backend = std::make_unique<sim::Pc_Backend>(*pc);
        scope = std::make_unique<Port_Backend_Scope>(backend.get());
        ASSERT_EQ(pipe2(requests, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(replies, O_CLOEXEC), 0);
        setup.lock_dir = dir.string();
        serving = std::thread([this] {
            status = Serve(requests[0], replies[1], setup);
            close(replies[1]);
        });
    }
    void send(const std::string& line)
    {
        const std::string l = line + "\n";
        ASSERT_EQ(write(requests[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // The next reply line; "" when the helper ended or said nothing for two
    // minutes (a bound for a slow, busy machine, never a cue).
    std::string reply()
    {
        for (;;) {
            if (const auto nl = buf.find('\n'); nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return line;
            }
            pollfd p{replies[0], POLLIN, 0};
            if (poll(&p, 1, 120000) <= 0) return "";
            char chunk[4096];
            const ssize_t n = read(replies[0], chunk, sizeof chunk);
            if (n <= 0) return "";
            buf.append(chunk, static_cast<std::size_t>(n));
        }
    }
    proto::Reply ask(const std::string& line)
    {
        send(line);
        const std::string text = reply();
        auto r = proto::Parse_Reply(text);
        EXPECT_TRUE(r) << "not a reply: '" << text << "'";
        return r.value_or(proto::Reply{});
    }
    void hang_up()
    {
        if (requests[1] >= 0) close(requests[1]);
        requests[1] = -1;
        if (serving.joinable()) serving.join();
        for (int* fd : {&requests[0], &replies[0]})
            if (*fd >= 0) close(*fd), *fd = -1;
    }
    sim::Winbond_Chip& chip() { return static_cast<sim::Winbond_Chip&>(*pc->devices[1]); }

    fs::path dir;
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<sim::Pc_Backend> backend;
    std::unique_ptr<Port_Backend_Scope> scope;
    Serve_Setup setup;
    int requests[2] = {-1, -1}, replies[2] = {-1, -1};
    std::thread serving;
    int status = -1;
    std::string buf;
};

// The walk, the grant and the drop come at launch: by then not one byte of
// input has been read, and no path from the command line opened.
TEST_F(Serve_Test, TheDropComesBeforeAnyInputIsReadOrAnyNamedPathOpened)
{
    const std::string line = R"({"request":"start","id":1})" "\n";
    int unread = -1;
    bool lock_opened = true, trace_opened = true;
    setup.lock_trace = (dir / "trace").string();
    setup.after_pci_stage = [&](const PCI_Info&) {
        // Until the test has written its request, or a reader took it.
        for (int i = 0; i < 200 && unread <= 0; ++i) {
            ioctl(requests[0], FIONREAD, &unread);
            if (unread <= 0) std::this_thread::sleep_for(10ms);
        }
        lock_opened = fs::exists(dir / std::string(named_lock::smbus_name));
        trace_opened = fs::exists(setup.lock_trace);
        return std::string();
    };
    boot("ich2-still");
    ASSERT_EQ(write(requests[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const auto start = proto::Parse_Reply(reply());
    ASSERT_TRUE(start && start->chip) << "no start reply";
    EXPECT_EQ(unread, static_cast<int>(line.size())) << "input was read before the drop";
    EXPECT_FALSE(lock_opened) << "the lock directory was written before the drop";
    EXPECT_FALSE(trace_opened) << "the lock trace was opened before the drop";
    EXPECT_EQ(start->log, (std::vector<std::string>{"Scan PCI ...", "Scan PCI ended ...", "Read SMBUS ..."}));
}

TEST_F(Serve_Test, StartChipAndReadoutsAnswerWithTheRecords)
{
    boot("ich2-still");
    const auto start = ask(R"({"request":"start","id":7})");
    EXPECT_EQ(start.reply, "start");
    EXPECT_EQ(start.id, 7);
    EXPECT_EQ(start.log, (std::vector<std::string>{"Scan PCI ...", "Scan PCI ended ...", "Read SMBUS ..."}));
    ASSERT_TRUE(start.pci && start.chip);
    EXPECT_EQ(start.pci->DeviceName, "82801BA/ICH2");
    EXPECT_EQ(start.pci->SMBusAddress, 0xE800);
    EXPECT_EQ(start.chip->ChipName, "W83782d");
    EXPECT_EQ(start.smbus_lock, (dir / "Access_SMBUS.HTP.Method").string());
    EXPECT_EQ(start.bus, proto::Bus_Outcome{});

    // The registers cross; the window makes the texts in its own locale.
    const auto read = ask(R"({"request":"readout","id":8})");
    ASSERT_TRUE(read.readout);
    EXPECT_EQ(read.readout->flags, (Chip_Flags{false, Winbond_Model::W83782D, true, Chip_Map::W83782D}));
    EXPECT_EQ(Packet_Texts(*read.readout, ",").Volt1, "1,74");
    EXPECT_EQ(Packet_Texts(*read.readout, ",").Temp2, "40,5\u00B0C");
    EXPECT_EQ(Packet_Texts(*read.readout, ".").Volt1, "1.74");
    EXPECT_EQ(Packet_Readings(*read.readout).Volt1, 109 * 0.016);
    const auto again = ask(R"({"request":"chip","id":10})");
    ASSERT_TRUE(again.chip);
    EXPECT_EQ(again.chip->VendorID, 0x5CA3);
    EXPECT_EQ(chip().bank(), 0);

    send(R"({"request":"stop"})");
    EXPECT_EQ(reply(), "");  // nothing after a stop: the helper ended
    hang_up();
    EXPECT_EQ(status, 0);
}

// The window's helper on the ports when udev or an administrator binds the
// controller's driver: its next readout refuses, and no port is touched
// from the bind on.
TEST_F(Serve_Test, ADriverThatBindsTakesThePortsFromTheHelper)
{
    const fs::path sys = dir / "sys";
    const fs::path controller = sys / "bus/pci/devices/0000:00:1f.3";
    fs::create_directories(controller);
    setup.ports_sysfs = sys.string();
    boot("ich2-still");
    ASSERT_TRUE(ask(R"({"request":"start","id":1})").chip);
    ASSERT_TRUE(ask(R"({"request":"readout","id":2})").readout);
    fs::create_directories(sys / "bus/pci/drivers/i801_smbus");
    fs::create_directory_symlink(sys / "bus/pci/drivers/i801_smbus", controller / "driver");
    pc->recording = true;
    for (int id : {3, 4}) {
        const auto r = ask(R"({"request":"readout","id":)" + std::to_string(id) + "}");
        EXPECT_FALSE(r.readout) << "a readout after the bind";
        EXPECT_EQ(r.bus.driver_bound, (Driver_Taken{"i801_smbus", "0000:00:1f.3"}));
        EXPECT_EQ(Fault_Names(r.bus), std::vector<std::string>{"kernel_driver_bound"});
    }
    EXPECT_TRUE(pc->record.empty()) << pc->record.size() << " port accesses after the bind, the first "
                                    << Format_Port_Access(pc->record.front());
}

// An AS99127F has no battery or standby input: when it stops answering,
// those two stay absent in the reply, and only what it has goes silent.
TEST_F(Serve_Test, AnAs99127fThatStopsAnsweringKeepsItsAbsentInputsAbsent)
{
    boot("piix4-as99127f");
    const auto start = ask(R"({"request":"start","id":1})");
    ASSERT_TRUE(start.chip);
    ASSERT_EQ(start.chip->ChipName, "AS99127F");
    std::erase_if(pc->smbus.devices, [](const sim::Smbus_Device* d) { return d->answers(winbond::chip_address); });
    const auto r = ask(R"({"request":"readout","id":2})");
    ASSERT_TRUE(r.readout);
    EXPECT_EQ(r.readout->how[field::VBat], Reading::Absent);
    EXPECT_EQ(r.readout->how[field::V5SB], Reading::Absent);
    EXPECT_EQ(r.readout->how[field::Volt1], Reading::Silent);
    EXPECT_EQ(r.readout->how[field::Fan1], Reading::Silent);
}

TEST_F(Serve_Test, NoControllerStartsAndRefusesTheBusRequests)
{
    boot("none");
    const auto start = ask(R"({"request":"start"})");
    EXPECT_EQ(start.log, (std::vector<std::string>{"Scan PCI ...", "PCI chip not found or unknow !!!", "STOP program !!!"}));
    ASSERT_TRUE(start.pci);
    EXPECT_EQ(start.pci->SMBusAddress, 0);
    EXPECT_FALSE(start.chip);
    EXPECT_EQ(ask(R"({"request":"chip"})").reply, "error");
    EXPECT_EQ(ask(R"({"request":"readout"})").reply, "error");
}

struct Hostile_Row {
    const char* name;
    std::string line;
    bool before_start;  // sent before the start request
};
void PrintTo(const Hostile_Row& r, std::ostream* os) { *os << r.name; }

class Hostile_Requests : public Serve_Test, public ::testing::WithParamInterface<Hostile_Row> {};

// Each gets one error reply, and the helper goes on serving.
TEST_P(Hostile_Requests, AnswerWithAnErrorAndServeOn)
{
    boot("ich2-still");
    if (!GetParam().before_start) {
        ASSERT_TRUE(ask(R"({"request":"start"})").chip);
    }
    const auto r = ask(GetParam().line);
    EXPECT_EQ(r.reply, "error");
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
    if (GetParam().before_start) {
        ASSERT_TRUE(ask(R"({"request":"start"})").chip);
    }
    const auto after = ask(R"({"request":"readout","id":1})");
    ASSERT_TRUE(after.readout) << "the helper stopped serving";
    EXPECT_EQ(chip().bank(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serve, Hostile_Requests,
    ::testing::Values(Hostile_Row{"not_json", "hello", true}, Hostile_Row{"an_array", "[1,2]", true},
                      Hostile_Row{"truncated", R"({"request":"start")", true},
                      Hostile_Row{"no_request", R"({"id":1})", true}, Hostile_Row{"unknown", R"({"request":"write"})", false},
                      Hostile_Row{"request_not_a_string", R"({"request":1})", true},
                      Hostile_Row{"id_a_string", R"({"request":"readout","id":"1"})", false},
                      Hostile_Row{"id_too_large", R"({"request":"readout","id":1e300})", false},
                      // The window formats the texts itself: the helper takes no separator.
                      Hostile_Row{"separator", R"({"request":"readout","separator":","})", false},
                      Hostile_Row{"separator_on_start", R"({"request":"chip","separator":","})", false},
                      Hostile_Row{"a_path", R"({"request":"readout","scenario":"/etc/shadow"})", false},
                      Hostile_Row{"readout_before_start", R"({"request":"readout"})", true},
                      Hostile_Row{"chip_before_start", R"({"request":"chip"})", true},
                      Hostile_Row{"second_start", R"({"request":"start"})", false},
                      Hostile_Row{"too_long", std::string(5000, ' ') + R"({"request":"stop"})", false},
                      Hostile_Row{"deep", std::string(2000, '[') + std::string(2000, ']'), true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Serve_Test, StopDuringAReadoutLeavesBankZeroAndTheLockFreeEvenWhenSaidTwice)
{
    boot("ich2-still");
    ASSERT_TRUE(ask(R"({"request":"start"})").chip);
    const auto cycles = pc->smbus.cycles;
    // The stop comes as the readout's 12th cycle starts, in bank 1 or 2, and
    // again behind it, while the chip is put back.
    pc->smbus.on_start = [&](std::uint64_t n) {
        if (n != cycles + 12) return;
        send(R"({"request":"stop"})");
        send(R"({"request":"stop"})");
    };
    send(R"({"request":"readout","id":2})");
    const auto r = proto::Parse_Reply(reply());
    hang_up();
    pc->smbus.on_start = nullptr;
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->bus.stopped);
    EXPECT_FALSE(r->readout);
    EXPECT_LT(pc->smbus.cycles - cycles, 77u) << "the readout ran to its end";
    EXPECT_EQ(chip().bank(), 0);
    Named_Lock other(named_lock::smbus_name, dir.string());
    EXPECT_EQ(other.wait(0ms), Lock_Wait::Taken) << "the lock was not released";
}

// A script pipes its requests and closes: everything before the end of its
// input is answered in order, a stop behind them included, and the bus is
// left in order.
TEST_F(Serve_Test, EveryRequestBeforeTheEndOfInputIsAnsweredInOrder)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"end of input", {R"({"request":"start","id":1})", R"({"request":"readout","id":2})", R"({"request":"readout","id":3})"}},
        {"a stop at the end", {R"({"request":"start","id":1})", R"({"request":"readout","id":2})", R"({"request":"readout","id":3})",
                               R"({"request":"stop"})"}},
    };
    for (const auto& row : rows) {
        boot("ich2-still", 4);  // a slow host: the rest arrives during the start
        std::string all;
        for (const auto& l : row.lines) all += l + "\n";
        ASSERT_EQ(write(requests[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
        close(requests[1]);
        requests[1] = -1;
        std::vector<proto::Reply> got;
        for (std::string line; !(line = reply()).empty();)
            if (auto r = proto::Parse_Reply(line)) got.push_back(*r);
        hang_up();
        EXPECT_EQ(status, 0) << row.name;
        ASSERT_EQ(got.size(), 3u) << row.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, static_cast<std::int64_t>(i + 1)) << row.name;
            EXPECT_FALSE(got[i].bus.stopped) << row.name;
        }
        EXPECT_TRUE(got[0].chip) << row.name;
        ASSERT_TRUE(got[2].readout) << row.name;
        EXPECT_EQ(Packet_Texts(*got[2].readout, ".").Volt1, "1.74") << row.name;
        EXPECT_EQ(chip().bank(), 0) << row.name;
        buf.clear();
        scope.reset();
        Reset_PCI_State();
        Reset_Chip_Flags();
    }
}

// A client that floods requests while a slow sequence runs: the helper
// takes no more input while requests wait (the pipe fills and holds the
// client back), and then answers every request in order.
TEST_F(Serve_Test, AFloodOfRequestsIsHeldBackAndAnsweredInOrder)
{
    boot("ich2-still", 20);  // a slow host: each request takes a while
    ASSERT_TRUE(ask(R"({"request":"start","id":0})").chip);
    fcntl(requests[1], F_SETFL, fcntl(requests[1], F_GETFL) | O_NONBLOCK);
    fcntl(requests[1], F_SETPIPE_SZ, 4096);  // a small pipe: what waits in it is answered quickly after
    std::size_t accepted = 0;
    int next_id = 1;
    std::string pending;
    for (const auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
        if (pending.empty()) pending = R"({"request":"chip","id":)" + std::to_string(next_id++) + "}\n";
        const ssize_t n = write(requests[1], pending.data(), pending.size());
        if (n > 0) {
            accepted += static_cast<std::size_t>(n);
            pending.erase(0, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    // The pipe's 4 KiB and a few kilobytes of the helper's, not what 2 s of
    // reading at every cycle would take in.
    EXPECT_LT(accepted, 32u * 1024u) << "the helper read ahead of its answers without bound";
    pc->smbus.busy_polls = 0;  // the rest is answered quickly
    int answered = 0;
    bool in_order = true;
    std::thread drain([&] {
        for (std::string line; !(line = reply()).empty();) {
            const auto r = proto::Parse_Reply(line);
            in_order = in_order && r && r->id == answered + 1;
            ++answered;
        }
    });
    close(requests[1]);
    requests[1] = -1;
    serving.join();
    drain.join();
    EXPECT_TRUE(in_order);
    // Every whole request written was answered (a line cut short by the end is not one).
    EXPECT_GE(answered, next_id - 2);
    EXPECT_EQ(status, 0);
}

TEST_F(Serve_Test, ADeadHostAnswersWithinOneBound)
{
    // On bus time, which only the helper's waits move: the machine's pace is
    // no part of the figure.
    Virtual_Clock clock;
    Set_Bus_Clock(&clock);
    boot("ich2-still");
    ASSERT_TRUE(ask(R"({"request":"start"})").chip);
    pc->smbus.stuck_busy = true;
    const auto t0 = clock.elapsed();
    const auto r = ask(R"({"request":"readout"})");
    const auto took = clock.elapsed() - t0;
    EXPECT_TRUE(r.bus.host_stuck);
    ASSERT_TRUE(r.readout);
    EXPECT_EQ(Packet_Texts(*r.readout, ".").Volt1, "0.00");
    EXPECT_EQ(r.readout->how[field::Volt1], Reading::Late);
    // One bound for the sequence and each cycle's own 1 ms sleep after it;
    // one bound per cycle would be 38 of them.
    EXPECT_GE(took, smbus::busy_bound);
    EXPECT_LT(took, 2 * smbus::busy_bound) << "more than one cycle waited its bound";
}

// A host that stays busy ends each cycle and reads 0: those zeros are no
// chip's identity, so no "unknown chip" is said of them.
TEST_F(Serve_Test, AStuckHostsZerosAreNoUnknownChip)
{
    Virtual_Clock clock;
    Set_Bus_Clock(&clock);
    boot("ich2-still");
    pc->smbus.stuck_busy = true;
    const auto r = ask(R"({"request":"start"})");
    EXPECT_TRUE(r.bus.host_stuck);
    for (const Source_Note& n : r.notes) EXPECT_NE(n.kind, Source_Note::Kind::Unknown_Chip) << Note_Line(n);
}

TEST(Serve_Program, RefusesInOneReplyLineBeforeAnyRequest)
{
    const auto r = Run_Program(KORVEX_CLI, {"--serve", "--simulate=/nonexistent.json"});
    EXPECT_EQ(r.status, 2);
    const auto reply = proto::Parse_Reply(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(reply) << r.out;
    EXPECT_EQ(reply->reply, "refused");
    EXPECT_EQ(reply->status, 2);
    EXPECT_EQ(reply->error, "/nonexistent.json: cannot open the scenario file: No such file or directory");
    EXPECT_EQ(Run_Program(KORVEX_CLI, {"--serve", "--json"}).status, 2);
}

// A client that stops reading fills the reply pipe and leaves the helper
// waiting to write: a stop signal still ends it.
TEST(Serve_Program, ATerminatedHelperEndsWhileNobodyReadsItsReplies)
{
    int requests[2], replies[2];
    ASSERT_EQ(pipe(requests), 0);
    ASSERT_EQ(pipe(replies), 0);
    const int size = fcntl(replies[1], F_GETPIPE_SZ);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(requests[0], 0);
        dup2(replies[1], 1);
        close(requests[1]);
        close(replies[0]);
        execl(KORVEX_CLI, KORVEX_CLI, "--serve", "--simulate", nullptr);
        _exit(127);
    }
    close(requests[0]);
    close(replies[1]);
    std::string lines = proto::Request_Line({proto::Request_Kind::Start, 1}) + "\n";
    // More replies than the pipe holds (a readout's is some 300 bytes).
    for (int id = 2; id < 2 + size / 100; ++id) lines += proto::Request_Line({proto::Request_Kind::Readout, id}) + "\n";
    ASSERT_EQ(write(requests[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // Until the pipe holds all it takes (more than half of it, and no more
    // for a while): the helper waits to write the next reply.
    int queued = 0, before = -1, same = 0;
    for (int i = 0; i < 12000 && (queued < size / 2 || same < 50); ++i) {
        std::this_thread::sleep_for(10ms);
        ioctl(replies[0], FIONREAD, &queued);
        same = queued == before ? same + 1 : 0;
        before = queued;
    }
    ASSERT_GE(queued, size / 2) << "the replies never filled the pipe";
    const int status = Terminate_Within(pid, std::chrono::seconds(60), "a helper waiting to write");
    if (status != -1) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(requests[1]);
    close(replies[0]);
}

TEST(Protocol, RepliesRoundTripAndBadOnesAreDropped)
{
    proto::Reply r;
    r.reply = "readout";
    r.id = 3;
    r.readout = Sensor_Readout{};
    r.readout->in[0] = 109;
    r.readout->temp2_low = 0x80;
    r.readout->how[field::Fan3] = Reading::Absent;
    r.readout->flags.winbond_kind = Winbond_Model::W83782D;
    r.readout->flags.map = Chip_Map::W83783S;
    r.readout->limits.read = true;
    r.readout->limits.in_max[6] = 250;
    r.readout->limits.vbat_min = 169;
    r.readout->limits.temp3_hyst = {0xFF, 0x80};
    r.readout->limits.alarms = 0x3FFFF;
    r.bus.host_stuck = true;
    r.bus.base = 0xE800;
    r.bus.busy_bound_ms = 200;
    r.bus.port_fault = Port_Refused{0x0CFC, EPERM};
    r.bus.claimed = {Claimed_Device{0x48, 3, "lm75", ""}, Claimed_Device{0x49, -1, "dummy", "w83781d"}};
    r.isa_lock_refused = Lock_Refusal{Lock_Refusal::Cause::Owner_Refused, "/run/korvex/Access_ISA", 0, 1000, true};
    Source_Note fan = Source_Note::Of(Source_Note::Kind::Fan_Nearest_Count);
    fan.fan = 2, fan.rpm = 439, fan.divisor = 16;
    Source_Note odd = Source_Note::Of(Source_Note::Kind::Unknown_Chip);
    odd.vendor = 0x4040;
    Source_Note through = Source_Note::Of(Source_Note::Kind::Through_Hwmon);
    through.driver = "w83781d", through.name = "w83782d", through.dir = "/sys/bus/i2c/devices/0-002d";
    r.notes = {fan, odd, through};
    EXPECT_EQ(proto::Parse_Reply(proto::Reply_Line(r)), r);
    proto::Reply refused;
    refused.reply = "chip";
    refused.id = 4;
    refused.bus.lock_refused = Lock_Refusal{Lock_Refusal::Cause::Directory_Unopened, "/run/korvex", ENOENT, 0, true};
    const std::string line = proto::Reply_Line(refused);
    EXPECT_NE(line.find(R"("faults":["smbus_lock_refused"])"), std::string::npos) << line;
    EXPECT_EQ(proto::Parse_Reply(line), refused);
    proto::Reply left;
    left.reply = "readout";
    left.id = 5;
    left.bus.driver_bound = Driver_Taken{"piix4_smbus", "0000:00:01.3"};
    left.bus.bus_fault = {0x2D, 0x49};
    const std::string left_line = proto::Reply_Line(left);
    EXPECT_NE(left_line.find(R"("faults":["kernel_driver_bound","smbus_bus_fault"])"), std::string::npos) << left_line;
    EXPECT_NE(left_line.find(R"("bus_fault":["0x2D","0x49"])"), std::string::npos) << left_line;
    EXPECT_EQ(proto::Parse_Reply(left_line), left);
    proto::Reply gone;
    gone.reply = "readout";
    gone.id = 6;
    gone.bus.adapter_left = "/dev/i2c-0";
    const std::string gone_line = proto::Reply_Line(gone);
    EXPECT_NE(gone_line.find(R"("faults":["kernel_adapter_left"],"adapter_left":{"node":"/dev/i2c-0"})"), std::string::npos)
        << gone_line;
    EXPECT_EQ(proto::Parse_Reply(gone_line), gone);
    for (const char* bad : {"", "{}", "[]", R"({"reply":"readout","id":"3"})", R"({"reply":"start","pci":{"VendorID":70000}})",
                            R"({"reply":"readout","readout":{"in":[1]}})", R"({"reply":"start","log":[1]})",
                            R"({"reply":"launch"})"})
        EXPECT_FALSE(proto::Parse_Reply(bad)) << bad;
    // A fault's values are checked as every other member is.
    for (const char* bad : {R"({"reply":"readout","driver_bound":"the kernel driver took it"})",
                            R"({"reply":"readout","adapter_left":"/dev/i2c-0"})",
                            R"({"reply":"readout","host":{"base":70000,"busy_bound_ms":200}})",
                            R"({"reply":"readout","port_fault":{"port":3324}})", R"({"reply":"chip","lock":{"path":1,"wait_ms":0}})",
                            // No 7-bit address, and an i2c-N past the kernel's 2^20 device minors.
                            R"({"reply":"readout","no_answer":["0x80"]})", R"({"reply":"readout","bus_fault":["0x2D","0xFF"]})",
                            R"({"reply":"readout","claimed":[{"address":"0x48","adapter":1048576,"driver":"lm75","chip_holder":""}]})"})
        EXPECT_FALSE(proto::Parse_Reply(bad)) << bad;
    // The last of each still taken.
    const auto edge = proto::Parse_Reply(
        R"({"reply":"readout","no_answer":["0x7F"],"claimed":[{"address":"0x48","adapter":1048575,"driver":"lm75","chip_holder":""}]})");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->bus.no_answer, std::vector<std::uint8_t>{0x7F});
    EXPECT_EQ(edge->bus.claimed.at(0).adapter, 1048575);
}

}  // namespace
