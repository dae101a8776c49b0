// Programs sharing one machine-wide SMBus lock never drive the bus at once,
// and one killed while it holds the lock does not stop the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t start(const char* program, const std::vector<std::string>& args, const std::string& err_file = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        (void)!freopen("/dev/null", "w", stdout);
        if (!err_file.empty()) (void)!freopen(err_file.c_str(), "w", stderr);
        execv(program, argv.data());
        _exit(127);
    }
    return pid;
}

int finish(pid_t pid, bool terminate)
{
    if (terminate) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Interval {
    long long take, release;  // release 0: still held when the trace ended
    int who;
    long long first_port = 0, last_port = 0;  // the sequence's first and last port access; 0: none traced
};

std::vector<Interval> read_trace(const fs::path& file, int who)
{
    std::vector<Interval> out;
    std::ifstream in(file);
    std::string what;
    long long ns = 0;
    while (in >> what >> ns) {
        if (what == "take") {
            out.push_back({ns, 0, who});
        } else if (what == "release" && !out.empty()) {
            out.back().release = ns;
        } else if (what == "ports" && !out.empty()) {
            long long last = 0;
            in >> last;
            out.back().first_port = ns;
            out.back().last_port = last;
        }
    }
    return out;
}

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// No two sequences overlap, over both programs' traces; and each program
// drove the bus only inside its own lock interval.
void expect_disjoint(std::vector<Interval> all)
{
    std::size_t traced = 0;
    for (const auto& i : all) {
        if (i.first_port == 0) continue;
        ++traced;
        EXPECT_GT(i.first_port, i.take) << "program " << i.who << " drove the bus before it held the lock";
        if (i.release != 0) {
            EXPECT_LT(i.last_port, i.release) << "program " << i.who << " drove the bus after it let go of the lock";
        }
    }
    EXPECT_GE(traced, all.size() / 2) << "the sequences' port accesses were not traced";
    std::sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.take < b.take; });
    for (std::size_t i = 1; i < all.size(); ++i) {
        const auto& a = all[i - 1];
        const auto& b = all[i];
        ASSERT_NE(a.release, 0) << "a sequence was never released";
        EXPECT_LT(a.release, b.take) << "program " << a.who << " held the bus until " << a.release << ", program "
                                     << b.who << " took it at " << b.take;
    }
}

// Waits, with a generous bound, until `enough` holds of the traces: the test
// waits for the programs' events, never for a time that a slow machine misses.
template <class Condition>
bool wait_for(Condition enough)
{
    const auto bound = std::chrono::steady_clock::now() + 120s;
    while (!enough()) {
        if (std::chrono::steady_clock::now() > bound) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Every program a test starts is ended when the test ends, failed or not.
std::vector<pid_t> running;

pid_t run(const char* program, const std::vector<std::string>& args, const std::string& err_file = "")
{
    const pid_t pid = start(program, args, err_file);
    running.push_back(pid);
    return pid;
}

int stop(pid_t pid, bool terminate)
{
    std::erase(running, pid);
    return finish(pid, terminate);
}

class Two_Programs : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("korvex-two-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override
    {
        for (const pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        running.clear();
        fs::remove_all(dir);
    }
    std::vector<std::string> cli_args(const char* trace) const
    {
        return {"--simulate", "--lock-dir=" + dir.string(), "--lock-trace=" + (dir / trace).string(), "--watch",
                "--interval=100"};
    }
};

TEST_F(Two_Programs, TwoConsoleToolsTakeTurns)
{
    const pid_t a = run(KORVEX_CLI, cli_args("a.trace"));
    const pid_t b = run(KORVEX_CLI, cli_args("b.trace"));
    EXPECT_TRUE(wait_for([&] { return read_trace(dir / "a.trace", 1).size() >= 6 && read_trace(dir / "b.trace", 2).size() >= 6; }));
    EXPECT_EQ(stop(a, true), 0);
    EXPECT_EQ(stop(b, true), 0);
    const auto ta = read_trace(dir / "a.trace", 1);
    const auto tb = read_trace(dir / "b.trace", 2);
    EXPECT_GE(ta.size(), 5u);  // about twenty-five each
    EXPECT_GE(tb.size(), 5u);
    auto all = ta;
    all.insert(all.end(), tb.begin(), tb.end());
    expect_disjoint(all);
}

TEST_F(Two_Programs, TheWindowAndAConsoleToolTakeTurns)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const pid_t window = run(KORVEX_MONITOR, {"--simulate", "--lock-dir=" + dir.string(),
                                                "--lock-trace=" + (dir / "window.trace").string()});
    const pid_t cli = run(KORVEX_CLI, cli_args("cli.trace"));
    // The window's chip stage and two readouts, while the tool reads beside it.
    EXPECT_TRUE(wait_for([&] { return read_trace(dir / "window.trace", 1).size() >= 4 && read_trace(dir / "cli.trace", 2).size() >= 10; }));
    EXPECT_EQ(stop(window, true), 0);
    EXPECT_EQ(stop(cli, true), 0);
    const auto tw = read_trace(dir / "window.trace", 1);
    const auto tc = read_trace(dir / "cli.trace", 2);
    EXPECT_GE(tw.size(), 3u);  // the chip stage and a readout every 2 s
    EXPECT_GE(tc.size(), 10u);
    auto all = tw;
    all.insert(all.end(), tc.begin(), tc.end());
    expect_disjoint(all);
}

TEST_F(Two_Programs, AHolderKilledMidReadoutFreesTheBusAtOnce)
{
    const pid_t victim = run(KORVEX_CLI, cli_args("victim.trace"));
    const pid_t other = run(KORVEX_CLI, cli_args("other.trace"), (dir / "other.err").string());
    // Wait until the victim is inside a locked sequence, then kill it.
    long long killed_at = 0;
    const auto bound = std::chrono::steady_clock::now() + 120s;
    while (!killed_at && std::chrono::steady_clock::now() < bound) {
        const auto t = read_trace(dir / "victim.trace", 1);
        if (t.size() >= 3 && t.back().release == 0) {
            kill(victim, SIGKILL);
            killed_at = now_ns();
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_NE(killed_at, 0) << "never caught the victim holding the lock";
    EXPECT_EQ(stop(victim, false), 128 + SIGKILL);
    EXPECT_TRUE(wait_for([&] {
        const auto t = read_trace(dir / "other.trace", 2);
        return std::count_if(t.begin(), t.end(), [&](const Interval& i) { return i.take > killed_at && i.release != 0; }) >= 5;
    }));
    EXPECT_EQ(stop(other, true), 0);

    const auto tv = read_trace(dir / "victim.trace", 1);
    const auto to = read_trace(dir / "other.trace", 2);
    ASSERT_FALSE(tv.empty());
    EXPECT_EQ(tv.back().release, 0);
    std::vector<Interval> after;
    for (const auto& i : to)
        if (i.take > killed_at) after.push_back(i);
    ASSERT_GE(after.size(), 5u) << "the other program did not go on";
    // It never had to give up waiting for the dead holder's lock.
    std::ifstream err(dir / "other.err");
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.find("held the SMBus lock"), std::string::npos) << said;
    auto all = std::vector<Interval>(tv.begin(), tv.end() - 1);
    all.push_back({tv.back().take, killed_at, 1});
    all.insert(all.end(), to.begin(), to.end());
    expect_disjoint(all);
}

}  // namespace
