// korvex-monitor: the hardware monitor's window.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Startup.h"
#include "bus/Hardware_Ports.h"
#include "bus/PCI.h"
#include "bus/PCI.h"
#include "sim/Scenario.h"
#include "ui/Monitor.h"

namespace {

constexpr const char* program = "korvex-monitor";
constexpr int exit_usage = 2;
constexpr int exit_no_port_access = 3;

int signal_pipe[2] = {-1, -1};
extern "C" void on_signal(int)
{
    const char c = 1;
    (void)!write(signal_pipe[1], &c, 1);
}

void usage()
{
    std::string presets;
    for (const auto& name : sim::Preset_Names()) presets += "  " + name + "\n";
    std::printf(
        "Usage: %s [--simulate[=PRESET|FILE]]\n"
        "The hardware monitor's window: the SMBus controller, the monitor chip and its\n"
        "sensors, refreshed every 2 s.\n"
        "\n"
        "  --simulate[=X]  a simulated PC instead of the real I/O ports: a preset (ich2\n"
        "                  when none is named) or a scenario file (JSON)\n"
        "  --lock-dir=DIR  keep the named SMBus locks in DIR instead of /run/lock\n"
        "  --lock-trace=FILE  append when the SMBus lock is taken and released (tests)\n"
        "  --quit-after=MS close the window after MS milliseconds (tests, benchmarks)\n"
        "  --startup-time  say on stderr how long the window took to show\n"
        "  --help, --version\n"
        "\n"
        "Presets:\n%s"
        "\n"
        "Real ports need the capability CAP_SYS_RAWIO; grant it to the program once\n"
        "instead of running a window as root:\n"
        "  setcap cap_sys_rawio+ep /path/to/%s\n"
        "\n"
        "Exit status: 0 closed, 2 bad usage or scenario file, 3 no access to the I/O ports.\n",
        program, presets.c_str(), program);
}

// The one-line reason on stderr, and in a message box where a person sees the screen.
void refuse(const std::string& line, bool dialog)
{
    std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    if (dialog) QMessageBox::critical(nullptr, "Korvex Monitor", QString::fromStdString(line));
}

std::optional<int> parse_number(std::string_view s)
{
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || v > 100000000) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return s.empty() ? std::nullopt : std::optional<int>(v);
}

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer since_start;
    since_start.start();
    std::optional<std::string> simulate;
    Monitor_Options options;
    std::optional<int> quit_after;
    bool startup_time = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--version") {
            std::printf("%s %s\n", program, KORVEX_VERSION);
            return 0;
        } else if (a == "--simulate") {
            simulate = "";
        } else if (a.starts_with("--simulate=") && a.size() > 11) {
            simulate = std::string(a.substr(11));
        } else if (a.starts_with("--lock-dir=") && a.size() > 11) {
            options.lock_dir = std::string(a.substr(11));
        } else if (a.starts_with("--lock-trace=") && a.size() > 13) {
            options.lock_trace = std::string(a.substr(13));
        } else if (a.starts_with("--quit-after=")) {
            quit_after = parse_number(a.substr(13));
            if (!quit_after) {
                std::fprintf(stderr, "%s: --quit-after takes milliseconds\n", program);
                return exit_usage;
            }
        } else if (a == "--startup-time") {
            startup_time = true;
        } else if (!a.starts_with("-platform") && !a.starts_with("-style")) {
            std::fprintf(stderr, "%s: unknown option '%s'; see --help\n", program, argv[i]);
            return exit_usage;
        } else if (i + 1 < argc && a.find('=') == std::string_view::npos) {
            ++i;  // Qt's own option and its value
        }
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(platform && *platform)) {
        std::fprintf(stderr, "%s: no display to open the window on (DISPLAY is not set); korvex-cli shows the same readout on a console\n", program);
        return exit_usage;
    }
    Ask_For_Precise_Sleeps();

    // The ports first: the toolkit starts threads of its own, which would keep
    // any privilege the program still held.
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<Port_Backend> backend;
    std::string refusal;
    int refusal_status = 0;
    if (simulate) {
        auto made = sim::Make_Simulated_PC(*simulate);
        refusal = made.error;
        refusal_status = exit_usage;
        if (made.pc) {
            pc = std::move(made.pc);
            backend = std::make_unique<sim::Pc_Backend>(*pc);
        }
    } else {
        auto opened = Open_Hardware_Ports(argv[0]);
        refusal = opened.error;
        refusal_status = exit_no_port_access;
        backend = std::move(opened.backend);
    }
    Port_Backend_Scope ports(backend.get());
    std::string privilege_problem;
    if (backend) {
        // A first walk finds the SMBus host block to grant before privilege
        // goes; the window's start-up then walks again as always.
        Reset_PCI_State();
        const PCI_Info pre = simulate ? PCI_Info{} : Scan_PCI();
        Reset_PCI_State();
        privilege_problem = Keep_Only_Granted_Ports(pre);
    }

    QApplication app(argc, argv);
    const QString qpa = QGuiApplication::platformName();
    const bool on_screen = qpa != "offscreen" && qpa != "minimal";
    if (!backend) {
        refuse(refusal, on_screen);
        return refusal_status;
    }
    if (!privilege_problem.empty()) std::fprintf(stderr, "%s: %s\n", program, privilege_problem.c_str());
    Prepare_Application();

    // SIGTERM and SIGINT close the window as its close box does: the bus is
    // left in order and the lock released.
    std::unique_ptr<QSocketNotifier> stop_signals;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) == 0) {
        stop_signals = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(stop_signals.get(), &QSocketNotifier::activated, [] {
            char c;
            (void)!read(signal_pipe[0], &c, 1);
            if (Form1) Form1->close();
        });
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    TForm1 window(options);
    window.show();
    if (startup_time)
        QTimer::singleShot(0, [&] { std::fprintf(stderr, "%s: window shown after %lld ms\n", program, static_cast<long long>(since_start.elapsed())); });
    if (quit_after) QTimer::singleShot(*quit_after, &window, [&] { window.close(); });
    return app.exec();
}
