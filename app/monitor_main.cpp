// korvex-monitor: the hardware monitor's window.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvex_version.h"
#include "ui/Bus_Client.h"
#include "ui/Monitor.h"
#include "ui/Style.h"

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

// Why the X display that DISPLAY names cannot be opened, or "": Qt's xcb
// plugin aborts the program when no server answers there. Only a display
// of this machine is looked at (":0", "unix:0", a socket path); a remote
// one, or another platform chosen, is left to Qt.
// Whether an X server completes the handshake on `display`, asked through
// libxcb as Qt's xcb plugin will ask it (loaded here for that alone; where
// it cannot be loaded, Qt's own message will say what is wrong).
bool X_Handshake_Fails(const char* display)
{
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using Has_Error = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect_to = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    const auto has_error = reinterpret_cast<Has_Error>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool fails = false;
    if (connect_to && has_error && disconnect) {
        void* c = connect_to(display, nullptr);
        fails = has_error(c) != 0;
        disconnect(c);
    }
    dlclose(xcb);
    return fails;
}

std::string X_Server_Missing(const char* platform, int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || std::getenv("WAYLAND_DISPLAY") || (platform && *platform && std::string_view(platform) != "xcb"))
        return {};
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("-platform")) return {};
    std::string_view d = display;
    std::string path;
    if (d.starts_with("/")) {
        path = std::string(d.substr(0, d.rfind(':')));
    } else {
        const auto colon = d.rfind(':');
        if (colon == std::string_view::npos) return {};
        const std::string_view host = d.substr(0, colon);
        std::string_view number = d.substr(colon + 1);
        number = number.substr(0, number.find('.'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return {};
        // Over the network (ssh -X forwards one such): a port may take the
        // connection with no X server behind it, so the server is asked
        // as Qt will ask it, its handshake included.
        if (!host.empty() && host != "unix") {
            // Display n listens on TCP port 6000 + n: a number past 59535 names no port at all.
            unsigned long n = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec != std::errc{} || n > 65535 - 6000)
                return std::string("cannot open the display DISPLAY=") + display + ": " + std::string(number) +
                       " is no X display's number (0 to 59535)";
            const std::string where = std::string(host) + ":" + std::to_string(6000 + n);
            return X_Handshake_Fails(display) ? std::string("cannot open the display DISPLAY=") + display +
                                                    ": no X server answers at " + where + " (a forwarded display with no "
                                                    "X server at its other end?)"
                                              : std::string();
        }
        path = "/tmp/.X11-unix/X" + std::string(number);
    }
    // The server listens on the socket in /tmp/.X11-unix, and on Linux on
    // the abstract name of the same path: either will do.
    for (const bool abstract : {false, true}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {};
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof a.sun_path) {
            close(fd);
            return {};
        }
        std::memcpy(a.sun_path + offset, path.data(), path.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        const int r = connect(fd, reinterpret_cast<const sockaddr*>(&a), len);
        close(fd);
        if (r == 0) return {};
    }
    return std::string("cannot open the display DISPLAY=") + display + ": no X server answers on " + path;
}

void usage()
{
    std::printf(
        "Usage: %s [--simulate[=PRESET|FILE]]\n"
        "The hardware monitor's window: the SMBus controller, the monitor chip and its\n"
        "sensors, refreshed every 2 s.\n"
        "\n"
        "  --simulate[=X]  a simulated PC instead of the real I/O ports: a preset (ich2\n"
        "                  when none is named; korvex-cli --help lists them) or a\n"
        "                  scenario file (JSON)\n"
        "  --limits=FILE   the user's own limits over the chip's (korvex-limits(5));\n"
        "                  without it, /etc/korvex/limits where that file exists\n"
        "  --lock-dir=DIR  keep the named SMBus locks in DIR instead of /run/korvex\n"
        "  --lock-trace=FILE  append when the SMBus lock is taken and released (tests)\n"
        "  --lock-wait=MS  how long a readout waits for the SMBus lock (1000 by default)\n"
        "  --hwmon-device=DIR  read the chip through the kernel hwmon driver's device\n"
        "                  DIR, not the one the helper finds (tests)\n"
        "  --quit-after=MS close the window after MS milliseconds (tests, benchmarks)\n"
        "  --startup-time  say on stderr how long the window took to show, and its\n"
        "                  first readout\n"
        "  --page=NAME     show the page NAME (Main, Monitor, Setup or Debug) once the\n"
        "                  start-up is done, instead of Main\n"
        "  --help, --version\n"
        "Qt's own options (-platform, -style, -reverse, -session ...) are Qt's, as\n"
        "its documentation says.\n"
        "\n"
        "The window holds no hardware privilege: the bus helper korvex-cli --serve,\n"
        "found next to this program or in %s, runs every bus sequence.\n"
        "Give the capability to the helper alone, never to the window:\n"
        "  setcap cap_sys_rawio,cap_sys_admin+ep %s/korvex-cli\n"
        "\n"
        "Exit status: 0 closed, 2 bad usage, a bad scenario file or no display, 3 no\n"
        "access to the I/O ports or to the kernel's adapter, or no bus helper.\n",
        program, KORVEX_HELPER_DIR, KORVEX_HELPER_DIR);
}

// The one-line reason on stderr, and in a message box where a person sees
// the screen; --quit-after closes that box too.
void refuse(const std::string& line, bool dialog, std::optional<int> quit_after = {})
{
    std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    if (!dialog) return;
    QMessageBox box(QMessageBox::Critical, "Korvex Monitor", Dialog_Text(line));
    box.setTextFormat(Qt::RichText);
    if (quit_after) QTimer::singleShot(*quit_after, &box, &QMessageBox::reject);
    box.exec();
}

struct Parsed {
    std::vector<std::string> helper_args{"--serve"};  // the window's options for its helper
    std::optional<int> quit_after;
    bool startup_time = false;
    QString page;       // a page's tab text, or empty: the start-up's own
    std::string limits;  // the user's limits file; empty: the default one, where it exists
    std::string error;  // bad usage, one line
};

Parsed parse_options(QStringList args)
{
    Parsed p;
    // --simulate alone names the default preset: given an empty value here,
    // so that the option after it is never taken for its value.
    for (int i = 1; i < args.size(); ++i)
        if (args[i] == "--simulate") args[i] = "--simulate=";
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption simulate("simulate", "", "X"), lock_dir("lock-dir", "", "DIR"),
        lock_trace("lock-trace", "", "FILE"), lock_wait("lock-wait", "", "MS"), hwmon("hwmon-device", "", "DIR"),
        quit_after("quit-after", "", "MS"), startup_time("startup-time", ""), page("page", "", "NAME"),
        limits("limits", "", "FILE");
    parser.addOptions({simulate, lock_dir, lock_trace, lock_wait, hwmon, quit_after, startup_time, page, limits});
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        p.error = unknown.isEmpty() ? parser.errorText().toStdString() + "; see --help"
                                    : "unknown option '" + unknown.front().toStdString() + "'; see --help";
        return p;
    }
    if (!parser.positionalArguments().isEmpty()) {
        p.error = "takes options only, not '" + parser.positionalArguments().front().toStdString() + "'; see --help";
        return p;
    }
    // The window's own options for the helper, passed on as they stand; the
    // helper checks them as it checks every input.
    const auto pass = [&](const QCommandLineOption& o, const char* name) {
        for (const QString& v : parser.values(o)) {
            if (v.isEmpty()) {
                p.error = std::string("--") + name + " takes a value; see --help";
                return;
            }
            p.helper_args.push_back(std::string("--") + name + "=" + v.toStdString());
        }
    };
    for (const QString& v : parser.values(simulate))
        p.helper_args.push_back(v.isEmpty() ? std::string("--simulate") : "--simulate=" + v.toStdString());
    pass(lock_dir, "lock-dir");
    pass(lock_trace, "lock-trace");
    pass(lock_wait, "lock-wait");
    if (parser.isSet(hwmon)) p.helper_args.emplace_back("--bus=hwmon");
    pass(hwmon, "hwmon-device");
    if (parser.isSet(quit_after)) {
        bool ok = false;
        const int ms = parser.value(quit_after).toInt(&ok);
        if (!ok || ms < 0) p.error = "--quit-after takes milliseconds";
        else p.quit_after = ms;
    }
    p.startup_time = parser.isSet(startup_time);
    if (parser.isSet(limits)) {
        p.limits = parser.value(limits).toStdString();
        if (p.limits.empty()) p.error = "--limits takes a file; see --help";
    }
    if (parser.isSet(page)) {
        p.page = parser.value(page);
        const QStringList pages{"Main", "Monitor", "Setup", "Debug"};
        if (!pages.contains(p.page, Qt::CaseInsensitive)) p.error = "--page takes Main, Monitor, Setup or Debug; see --help";
    }
    return p;
}

// Before a display is there: the window's own options as parse_options
// checks them, Qt's documented ones (with their values) left to Qt.
std::string Own_Option_Mistake(int argc, char** argv)
{
    static const std::set<std::string_view> qt_with_value{"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                                         "-qmljsdebugger", "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
                                                         "-style", "-stylesheet", "-session", "-display", "-geometry", "-title",
                                                         "-name", "-font", "-fn", "-bg", "-fg", "-btn", "-visual"};
    static const std::set<std::string_view> qt_alone{"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount"};
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const std::string single = a.starts_with("--") ? a.substr(1) : a;
        const std::string name = single.substr(0, single.find('='));
        if (qt_with_value.count(name)) {
            if (single.find('=') == std::string::npos) ++i;  // its value follows
            continue;
        }
        if (qt_alone.count(name)) continue;
        args << QString::fromLocal8Bit(argv[i]);
    }
    return parse_options(args).error;
}

// The helper next to this program (a build tree, or an install), else in
// the install's own directory for it.
std::string find_helper(std::string& why)
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::vector<std::string> places;
    if (!ec) places.push_back((self.parent_path() / "korvex-cli").string());
    places.push_back(std::string(KORVEX_HELPER_DIR) + "/korvex-cli");
    for (const auto& p : places)
        if (access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p, ec)) return p;
    why = "cannot find the bus helper: " + places.front() + (places.size() > 1 ? " and " + places.back() : "") +
          " are not executable files; reinstall korvex-monitor, or build korvex-cli beside it";
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    // A stop signal may come at any moment of the start-up, before the
    // application exists to close the window: it waits, blocked, for the
    // handler below, and then closes the window as the close box does.
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_set, nullptr);
    QElapsedTimer since_start;
    since_start.start();
    // --help and --version need no display: answered before the application
    // is made. Every other option is parsed once it is, so that Qt has taken
    // its own (-platform, -style, -reverse, -session ...) as it documents them.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", program, KORVEX_VERSION);
            return 0;
        }
    }
    // The style Qt's -style asks for (Qt takes the option away as it makes the
    // application), else the environment's.
    std::string style = std::getenv("QT_STYLE_OVERRIDE") ? std::getenv("QT_STYLE_OVERRIDE") : "";
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        for (const std::string_view name : {"-style", "--style"}) {
            if (a == name && i + 1 < argc) style = argv[i + 1];
            else if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') style = a.substr(name.size() + 1);
        }
    }
    // Qt reads its platform from "-platform NAME" (or "--platform NAME")
    // alone; "--platform=NAME", which the window's own options would suggest,
    // is handed on in Qt's form instead of reaching Qt's abort.
    std::vector<std::string> arg_text(argv, argv + argc);
    for (std::size_t i = 1; i < arg_text.size(); ++i) {
        for (const std::string_view name : {"-platform=", "--platform="}) {
            if (!std::string_view(arg_text[i]).starts_with(name)) continue;
            const std::string value = arg_text[i].substr(name.size());
            arg_text[i] = "-platform";
            arg_text.insert(arg_text.begin() + static_cast<std::ptrdiff_t>(i) + 1, value);
            break;
        }
    }
    std::vector<char*> arg_ptrs;
    for (std::string& a : arg_text) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    argc = static_cast<int>(arg_text.size());
    argv = arg_ptrs.data();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Qt is told its platform by the environment or by -platform (an old PC
    // without X runs the window on the framebuffer: -platform linuxfb).
    bool platform_given = platform && *platform;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "-platform" || a == "--platform") && i + 1 < argc) platform_given = true;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !platform_given) {
        // A mistake in the window's own options is said first: it is what to mend.
        if (const std::string why = Own_Option_Mistake(argc, argv); !why.empty()) {
            std::fprintf(stderr, "%s: %s\n", program, why.c_str());
            return exit_usage;
        }
        std::fprintf(stderr, "%s: no display to open the window on (DISPLAY is not set); korvex-cli shows the same readout on a console\n", program);
        return exit_usage;
    }
    if (const std::string why = X_Server_Missing(platform, argc, argv); !why.empty()) {
        std::fprintf(stderr, "%s: %s; start the window in a desktop session, or korvex-cli shows the same readout on a console\n",
                     program, why.c_str());
        return exit_usage;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a helper that died is seen at its end of input

    QApplication app(argc, argv);
    Monitor_Options options;
    const auto parsed = parse_options(QCoreApplication::arguments());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, parsed.error.c_str());
        return exit_usage;
    }
    // SIGTERM and SIGINT close the window as its close box does: the bus is
    // left in order and the lock released. From here on, so that every
    // dialog the window may show ends on them too.
    std::unique_ptr<QSocketNotifier> stop_signals;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) == 0) {
        stop_signals = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(stop_signals.get(), &QSocketNotifier::activated, [] {
            char c;
            (void)!read(signal_pipe[0], &c, 1);
            // A dialog up (a refusal) ends as its button ends it, then the
            // window as its close box does.
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            if (Form1) Form1->close();
        });
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    // One that came while blocked reaches the handler now, or ends the
    // program where no handler could be had.
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);

    const std::optional<int> quit_after = parsed.quit_after;
    std::string helper_missing;
    const std::string helper = find_helper(helper_missing);
    options.launch = Process_Launcher(helper, parsed.helper_args);
    const QString qpa = QGuiApplication::platformName();
    const bool on_screen = qpa != "offscreen" && qpa != "minimal";
    if (helper.empty()) {
        refuse(helper_missing, on_screen, quit_after);
        return exit_no_port_access;
    }
    // The limits file is the user's: read with the window's own rights, and
    // a bad one refused before anything is shown.
    const Limits_File limits = parsed.limits.empty() ? Read_Limits_File(default_limits_path, false) : Read_Limits_File(parsed.limits, true);
    if (!limits.error.empty()) {
        refuse(limits.error, on_screen, quit_after);
        return exit_usage;
    }
    options.limits = limits.limits;
    Prepare_Application(style);

    options.interrupt_fd = signal_pipe[0];
    TForm1 window(options);
    if (window.interrupted()) return 0;  // stopped during the start-up; the helper left the bus in order
    if (const Monitor_Refusal& r = window.refusal(); r.status != 0) {
        refuse(r.line, on_screen, quit_after);
        return r.status;
    }
    window.show();
    if (!parsed.page.isEmpty()) {
        // Once the start-up has chosen its own page: the chip stage shows Main.
        QTimer::singleShot(0, &window, [&] {
            for (int i = 0; i < window.PageControl1->count(); ++i)
                if (window.PageControl1->tabText(i).compare(parsed.page, Qt::CaseInsensitive) == 0)
                    window.PageControl1->setCurrentIndex(i);
        });
    }
    QTimer first_readout;
    if (parsed.startup_time) {
        QTimer::singleShot(0, [&] { std::fprintf(stderr, "%s: window shown after %lld ms\n", program, static_cast<long long>(since_start.elapsed())); });
        // The first readout is shown once its first label leaves "?????".
        QObject::connect(&first_readout, &QTimer::timeout, [&] {
            const QString shown = window.lblT1->text();
            if (shown == "?????") return;
            first_readout.stop();
            std::fprintf(stderr, "%s: first readout shown after %lld ms (VCOREA %s)\n", program,
                         static_cast<long long>(since_start.elapsed()), qPrintable(shown));
        });
        first_readout.start(20);
    }
    if (quit_after) QTimer::singleShot(*quit_after, &window, [&] { window.close(); });
    return app.exec();
}
