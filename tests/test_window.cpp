#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/io.h>

#include <atomic>
#include <csignal>
#include <set>

#include <QAction>
#include <QHelpEvent>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Fake_Adapter.h"
#include "Lock_Holder.h"
#include "Run_Program.h"
#include "Sim_Fixture.h"
#include "Thread_Helper.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/SMB.h"
#include "sim/Scenario.h"
#include "sim/Sensor_Chips.h"
#include "ui/Monitor.h"
#include "ui/Tabs.h"
#include "ui/Style.h"
#include "ui/Pictures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::chrono::seconds wait_bound{120};

// The window as the tests drive it: each refresh is a tick the test makes
// (the window's own timer would start readouts the test did not ask for
// whenever a step takes longer than 2 s), and an answer may take as long as
// a slow, busy machine needs. A test of a bound sets the bound it tests.
Monitor_Options Driven_Options()
{
    Monitor_Options o;
    o.refresh = std::chrono::hours(1);
    o.startup_bound = wait_bound;
    o.reply_bound = wait_bound;
    return o;
}

class Window_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a "/": one directory per process is enough.
        lock_dir = fs::temp_directory_path() / ("korvex-window-" + std::to_string(getpid()));
        fs::create_directories(lock_dir);
        Reset_PCI_State();
        Reset_Chip_Flags();
    }
    void TearDown() override
    {
        window.reset();
        scope.reset();
        backend.reset();
        pc.reset();
        Set_Bus_Clock(nullptr);
        fs::remove_all(lock_dir);
    }
    // A window on a simulated PC; one booted before goes first, the window
    // before the ports it used.
    void boot(sim::Scenario_Result made, std::chrono::milliseconds lock_wait = 1000ms)
    {
        window.reset();
        scope.reset();
        backend.reset();
        pc.reset();
        ASSERT_TRUE(made.pc) << made.error;
        pc = std::move(made.pc);
        backend = std::make_unique<sim::Pc_Backend>(*pc);
        scope = std::make_unique<Port_Backend_Scope>(backend.get());
        window = std::make_unique<TForm1>(options(lock_dir.string(), lock_wait));
    }
    Monitor_Options options(const std::string& dir, std::chrono::milliseconds lock_wait = 1000ms)
    {
        Serve_Setup setup;
        setup.lock_dir = dir;
        setup.lock_wait = lock_wait;
        Monitor_Options o = Driven_Options();
        o.launch = Thread_Launcher(setup, &launches, &requests_fd);
        o.limits = user_limits;
        return o;
    }
    // Runs the window's events until the helper has answered the request
    // under way; the bound is for a slow, busy machine, never a margin.
    void settle()
    {
        const auto until = std::chrono::steady_clock::now() + wait_bound;
        while (window->readout_running() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_FALSE(window->readout_running()) << "timed out after " << wait_bound.count() << " s waiting for the helper's answer";
    }
    void tick()
    {
        window->Timer2Timer();
        settle();
    }
    void boot_preset(const char* name, std::chrono::milliseconds lock_wait = 1000ms)
    {
        boot(sim::Make_Preset(name), lock_wait);
    }
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        for (const QString& l : window->DebugPrint->toPlainText().split('\n')) lines.push_back(l.toStdString());
        return lines;
    }
    std::vector<bool> ticks() const
    {
        std::vector<bool> v;
        for (int i = 0; i < window->Cklb1->count(); ++i) v.push_back(window->Cklb1->item(i)->checkState() == Qt::Checked);
        return v;
    }
    std::string text(const char* label) const
    {
        auto* l = window->findChild<QLabel*>(label);
        return l ? l->text().toStdString() : "<no label " + std::string(label) + ">";
    }
    std::string smbus_lock() const { return (lock_dir / "Access_SMBUS.HTP.Method").string(); }

    fs::path lock_dir;
    User_Limits user_limits;  // the window's limits file, read
    std::unique_ptr<sim::Pc> pc;
    std::unique_ptr<sim::Pc_Backend> backend;
    std::unique_ptr<Port_Backend_Scope> scope;
    std::unique_ptr<TForm1> window;
    int launches = 0;
    std::atomic<int> requests_fd{-1};  // the helper's end of its request pipe
};

const char* const packet_labels[] = {"lblT1", "lblT2", "lblT3", "lblT4", "lblT5", "lblT6", "lblT7", "lblVBAT", "lbl5VSB",
                                     "lbltCPU", "lblt02", "lblt03", "lblt04", "lblt05", "lblf1", "lblf2", "lblf3"};

TEST_F(Window_Test, StartUpWithAnICH2ShowsControllerAndChip)
{
    boot_preset("ich2-still");
    EXPECT_EQ(log(), (std::vector<std::string>{"Load form ...", "Scan PCI ...", "Scan PCI ended ...", "Read SMBUS ...",
                                               "Start program ... "}));
    const std::pair<const char*, const char*> expected[] = {
        {"lblVID", "0x8086"}, {"lblDID", "0x2443"}, {"lblRev", "0x02"},        {"lblBus", "0x00"},
        {"lblDev", "0x1F"},   {"lblFun", "0x03"},   {"lblSMBA", "0xE800"},     {"lblVIN", "Intel\u00AE"},
        {"lblDIN", "82801BA/ICH2"}, {"lblCVIN", "Winbond"}, {"lblCDIN", "W83782d"}, {"lblCVID", "0x5CA3"},
        {"lclCDID", "0x30"}};
    for (const auto& [label, value] : expected) EXPECT_EQ(text(label), value) << label;
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(window->PageControl1->currentWidget(), window->TabSheet1);
    EXPECT_FALSE(window->PageControl1->isEnabled());
    EXPECT_TRUE(window->Timer2->isActive());
    // The tests drive each refresh themselves; the programs keep the default.
    EXPECT_EQ(window->Timer2->interval(), std::chrono::milliseconds(Driven_Options().refresh).count());
    EXPECT_EQ(Monitor_Options{}.refresh, 2000ms);
    for (const char* label : packet_labels) EXPECT_EQ(text(label), "?????") << label;
}

TEST_F(Window_Test, LogLineEndsInASpace)
{
    boot_preset("ich2-still");
    EXPECT_TRUE(window->DebugPrint->toPlainText().endsWith("Start program ... "));
}

TEST_F(Window_Test, NoControllerStopsAfterFourLines)
{
    boot_preset("none");
    EXPECT_EQ(log(), (std::vector<std::string>{"Load form ...", "Scan PCI ...", "PCI chip not found or unknow !!!",
                                               "STOP program !!!"}));
    EXPECT_FALSE(window->PageControl1->isEnabled());
    EXPECT_EQ(window->PageControl1->currentWidget(), window->TabSheet4);
    EXPECT_FALSE(window->Timer2->isActive());
    EXPECT_EQ(ticks(), std::vector<bool>(5, false));
    for (const char* label : {"lblVID", "lblSMBA", "lblCVIN", "lblT1", "lblf3"}) EXPECT_EQ(text(label), "?????") << label;
}

// Every group's first row lies inside its frame: the frame's top line,
// found in the group's own pixels at its right edge, is above the row.
TEST_F(Window_Test, EachGroupsFirstRowIsInsideItsFrame)
{
    boot_preset("ich2-still");
    for (const char* name : {"GroupBox5", "GroupBox1", "GroupBox6", "GroupBox3", "GroupBox2", "GroupBox4"}) {
        auto* box = window->findChild<QGroupBox*>(name);
        ASSERT_TRUE(box) << name;
        const QImage drawn = box->grab().toImage();
        const int x = drawn.width() - 4;  // right of every row, left of the frame's corner
        const QRgb background = drawn.pixel(x, 0);
        int frame = -1;
        for (int y = 0; y < drawn.height() && frame < 0; ++y)
            if (drawn.pixel(x, y) != background) frame = y;
        int first_row = drawn.height();
        for (const QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            first_row = std::min(first_row, child->y());
        EXPECT_GE(frame, 0) << name << ": no frame drawn";
        EXPECT_LT(frame + 2, first_row) << name << ": the frame's top line at " << frame << ", its first row at " << first_row;
    }
}

// What the first show does not show is drawn after it, never left out:
// every group's picture on both pages, the menu's pictures and the window
// icon's five sizes, once the window has painted.
TEST_F(Window_Test, EveryPictureIsThereOnceTheWindowHasBeenShown)
{
    boot_preset("ich2");
    window->show();
    const auto drawn = [&] {
        for (QAction* a : window->PopupMenu1->actions())
            if (!a->isSeparator() && a->icon().isNull()) return false;
        return window->windowIcon().availableSizes().size() == 5;
    };
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (!drawn() && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(drawn()) << "timed out after " << wait_bound.count() << " s waiting for the pictures drawn after the first show";
    for (const char* name : {"GroupBox5", "GroupBox1", "GroupBox6", "GroupBox3", "GroupBox2", "GroupBox4"}) {
        const auto* icon = window->findChild<QLabel*>(QString(name) + "Icon");
        ASSERT_TRUE(icon) << name;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        EXPECT_FALSE(icon->pixmap().isNull()) << name << ": no picture";
#else
        EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull()) << name << ": no picture";
#endif
    }
}

TEST_F(Window_Test, AS99127FIdentity)
{
    boot_preset("piix4-as99127f");
    EXPECT_EQ(text("lblCVID"), "0x12C3");
    EXPECT_EQ(text("lblCVIN"), "Asustek");
    EXPECT_EQ(text("lclCDID"), "0x30");
    EXPECT_EQ(text("lblCDIN"), "AS99127F");
    // The Sensor group's chip carries Asus's mark, not Winbond's, on the
    // page as it is shown (its pictures are drawn then).
    window->show();
    const auto* icon = window->GroupBox1->findChild<QLabel*>("GroupBox1Icon");
    ASSERT_TRUE(icon);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QImage shown = icon->pixmap().toImage();
#else
    const QImage shown = icon->pixmap(Qt::ReturnByValue).toImage();  // Qt 5.15's by-value form
#endif
    EXPECT_EQ(shown, pictures::Sensor_Icon("AS99127F").toImage());
    EXPECT_NE(shown, pictures::Sensor_Icon("W83782d").toImage());
}

TEST_F(Window_Test, FirstTickEnablesThePagesAndLaterTicksOnlyValues)
{
    boot_preset("ich2");  // drifting readings
    tick();
    EXPECT_TRUE(window->PageControl1->isEnabled());
    EXPECT_EQ(ticks(), std::vector<bool>(5, true));
    EXPECT_EQ(text("lblT1"), Monitor_Module().Last_Packet.Volt1);
    const auto log_after_first = log();
    std::set<std::string> vcore;
    for (int i = 0; i < 30; ++i) {
        tick();
        vcore.insert(text("lblT1"));
        EXPECT_EQ(text("lblVID"), "0x8086");
    }
    EXPECT_GT(vcore.size(), 1u);  // the values moved
    EXPECT_EQ(log(), log_after_first);
}

struct Label_Row {
    const char* preset;
    std::vector<std::pair<const char*, const char*>> labels;
};
void PrintTo(const Label_Row& r, std::ostream* os) { *os << r.preset; }

class Labels_Per_Chip : public Window_Test, public ::testing::WithParamInterface<Label_Row> {};

TEST_P(Labels_Per_Chip, AfterAReadout)
{
    boot_preset(GetParam().preset);
    tick();
    for (const auto& [label, value] : GetParam().labels) EXPECT_EQ(text(label), value) << label;
}

INSTANTIATE_TEST_SUITE_P(
    Window, Labels_Per_Chip,
    ::testing::Values(
        Label_Row{"ich2-still", {{"lblT1", "1.74"}, {"lblT6", "-4.95"}, {"lblT7", "-11.89"}, {"lblVBAT", "3.01"},
                                 {"lbltCPU", "45.0°C"}, {"lblt02", "40.5°C"}, {"lblt05", "40.0°C"}, {"lblf1", "4500"}}},
        // On chips other than the W83782D the "-5V" row shows register 0x25, the "-12V" row 0x26.
        Label_Row{"ich2-w83781d", {{"lblT5", "11.98"}, {"lblT6", "-12.02"}, {"lblT7", "-5.01"}}},
        Label_Row{"ich2-w83627hf", {{"lblT6", "-12.02"}, {"lblT7", "-5.01"}}},
        Label_Row{"piix4-as99127f", {{"lblT5", "11.99"}, {"lblT6", "-5.01"}, {"lblT7", "-12.00"}, {"lblVBAT", "n.p."}, {"lbl5VSB", "n.p."}}},
        Label_Row{"ich2-nochip", {{"lblT1", "0.00"}, {"lbltCPU", "08.0°C"}, {"lblt03", "0.0°C"}, {"lblf1", "n.p."}, {"lblf3", "n.p."}}}),
    [](const auto& p) {
        std::string n = p.param.preset;
        for (char& c : n) if (c == '-') c = '_';
        return n;
    });

// A device at 0x2D that is none of the chips Korvex knows: its identity and
// its values are marked on the pages themselves, slanted and with the
// reason as their hint; a known chip's are not.
TEST_F(Window_Test, AnUnknownChipIsMarkedOnThePages)
{
    for (const bool unknown : {true, false}) {
        Reset_Chip_Flags();
        boot(sim::Parse_Scenario(
            R"({"pci": [{"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24438086", "0x08": "0x0C050002",
                "0x20": "0x0000E801"}}], "smbus": {"base": "0xE800", "devices": [)" +
                std::string(unknown ? R"({"address": "0x2D", "model": "registers", "registers": {"0x4F": "0x40", "0x24": 30}})"
                                    : R"({"address": "0x2D", "model": "W83782D"})") +
                "]}}",
            "test"));
        tick();
        for (const char* name : {"lblCDIN", "lblT5", "lblf1"}) {
            auto* l = window->findChild<QLabel*>(name);
            ASSERT_TRUE(l) << name;
            EXPECT_EQ(l->font().italic(), unknown) << name;
            EXPECT_EQ(l->toolTip().contains("not a chip Korvex knows"), unknown) << name << ": " << l->toolTip().toStdString();
        }
    }
}

TEST_F(Window_Test, CommaLocaleAndItsChange)
{
    boot_preset("ich2-still");
    window->Use_Decimal_Separator(",");
    tick();
    EXPECT_EQ(text("lblT1"), "1,74");
    EXPECT_EQ(text("lblt02"), "40,5°C");
    // A locale change makes the window read the separator again (the
    // environment names none here: ".").
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(window.get(), &change);
    tick();
    EXPECT_EQ(text("lblT1"), "1.74");
}

TEST_F(Window_Test, TickDuringASlowReadoutIsSkipped)
{
    auto made = sim::Make_Preset("ich2-still");
    made.pc->smbus.busy_polls = 20;
    boot(std::move(made));
    const auto cycles_before = pc->smbus.cycles;
    window->Timer2Timer();
    EXPECT_TRUE(window->readout_running());
    window->Timer2Timer();  // falls due while the helper reads
    window->Timer2Timer();
    settle();
    // The chip is looked at under the lock every sequence holds: after any
    // the helper may still run.
    Named_Lock other(named_lock::smbus_name, lock_dir.string());
    ASSERT_EQ(other.wait(wait_bound), Lock_Wait::Taken);
    EXPECT_EQ(pc->smbus.cycles - cycles_before, 77u);  // one readout, no more
    EXPECT_EQ(text("lblT1"), "1.74");
    EXPECT_EQ(static_cast<sim::Winbond_Chip&>(*pc->devices[1]).bank(), 0);
}

TEST_F(Window_Test, LockHeldByAnotherProgramSkipsTicksAndRecovers)
{
    boot_preset("ich2-still", 150ms);
    tick();
    ASSERT_EQ(text("lblT1"), "1.74");
    static_cast<sim::Winbond_Chip&>(*pc->devices[1]).common[0x20] = 115;  // would read 1.84, within its limits

    Lock_Holder holder(smbus_lock());
    ASSERT_TRUE(holder.holding());
    const auto cycles = pc->smbus.cycles;
    window->Timer2Timer();
    int events = 0;
    while (window->readout_running()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        ++events;
    }
    EXPECT_GT(events, 0) << "the window's events did not run while the helper waited";
    tick();
    EXPECT_EQ(pc->smbus.cycles, cycles) << "the bus was driven while another program held the lock";
    EXPECT_EQ(text("lblT1"), "1.74");
    auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Another program has held the SMBus lock " + smbus_lock() + " for 0.15 s; readouts wait until it is free"),
              1);

    holder.release();
    tick();
    EXPECT_EQ(text("lblT1"), "1.84");
    lines = log();
    EXPECT_EQ(lines.back(), "The SMBus lock is free again");
}

// Cycles that lose the bus on every try are said once, as the console tool
// says them, and once more when the cycles complete again.
TEST_F(Window_Test, ABusFaultIsSaidOnceAndItsEndToo)
{
    boot_preset("ich2-still");
    pc->smbus.collision = true;
    tick();
    tick();
    const std::string said = "The SMBus cycles with the monitor chip at 0x2D, the temperature output at 0x48 and the temperature "
                             "output at 0x49 failed (the host reported a failed cycle, or lost the bus to another master on "
                             "every try): the values shown for them are not readings";
    auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1);
    pc->smbus.collision = false;
    tick();
    lines = log();
    EXPECT_EQ(lines.back(), "The SMBus cycles complete again");
    EXPECT_EQ(text("lblT1"), "1.74");
}

// Refreshes that cannot read the bus keep the values, and after a few the
// window shows them as old, with the time of their reading as a hint;
// the next reading shows them as new again.
TEST_F(Window_Test, ValuesNotReadForAWhileShowAsOld)
{
    boot_preset("ich2-still", 50ms);
    tick();
    QLabel* vcore = window->findChild<QLabel*>("lblT1");
    ASSERT_TRUE(vcore);
    ASSERT_TRUE(vcore->isEnabled());
    const QImage read_now = vcore->grab().toImage();
    {
        Lock_Holder holder(smbus_lock());
        ASSERT_TRUE(holder.holding());
        tick();
        tick();
        EXPECT_TRUE(vcore->isEnabled()) << "old after two refreshes";
        tick();
        EXPECT_FALSE(vcore->isEnabled());
        EXPECT_NE(vcore->grab().toImage(), read_now) << "an old value is drawn as a new one is";
        EXPECT_TRUE(vcore->toolTip().endsWith("\nLast reading at " + vcore->toolTip().section(' ', -1))) << vcore->toolTip().toStdString();
        EXPECT_EQ(text("lblT1"), "1.74");
    }
    tick();
    EXPECT_TRUE(vcore->isEnabled());
    EXPECT_EQ(vcore->toolTip(), "Limits: min 1.57 V, max 1.92 V");
    EXPECT_EQ(text("lblT1"), "1.74");
    // A second outage is counted from the reading before it, not from the first.
    {
        Lock_Holder holder(smbus_lock());
        ASSERT_TRUE(holder.holding());
        tick();
        tick();
        EXPECT_TRUE(vcore->isEnabled()) << "old after two refreshes of the second outage";
        tick();
        EXPECT_FALSE(vcore->isEnabled()) << "the second outage never showed the values as old";
    }
}

// A value in alarm in a colour of its own, its limits as its hint, and the
// alarm's beginning and end each logged once.
TEST_F(Window_Test, AValueInAlarmIsMarkedItsLimitsAreItsHintAndItsAlarmIsLoggedOnce)
{
    user_limits[field::Temp1].max = 40;  // 45 °C shown: in alarm by the file
    boot_preset("ich2-fan-alarm");
    tick();
    tick();
    QLabel* fan3 = window->findChild<QLabel*>("lblf3");
    QLabel* fan1 = window->findChild<QLabel*>("lblf1");
    QLabel* cpu = window->findChild<QLabel*>("lbltCPU");
    ASSERT_TRUE(fan3 && fan1 && cpu);
    const QRect place = fan1->geometry();
    auto marked = [](QLabel* l) { return l->autoFillBackground() && l->palette().color(QPalette::Active, QPalette::WindowText) == Qt::white; };
    EXPECT_TRUE(marked(fan3));
    EXPECT_TRUE(marked(cpu));
    EXPECT_FALSE(marked(fan1));
    EXPECT_EQ(text("lblf3"), "2812") << "the text stays the reading's";
    EXPECT_LT(fan3->width(), place.width()) << "the red face would cover the caption";
    EXPECT_EQ(fan3->geometry().right(), place.right());
    EXPECT_EQ(fan3->toolTip(), "In alarm: out of its limits\nLimits: min 3000 rpm");
    EXPECT_EQ(fan1->toolTip(), "Limits: min 3000 rpm");
    EXPECT_EQ(cpu->toolTip(), "In alarm: out of its limits\nLimits: max 40.0\u00B0C (the limits file's)");
    auto said = [&](const std::string& line) { const auto l = log(); return std::count(l.begin(), l.end(), line); };
    EXPECT_EQ(said("Fan 3 is in alarm: 2812 (min 3000 rpm)"), 1) << window->DebugPrint->toPlainText().toStdString();
    EXPECT_EQ(said("Temp 01 is in alarm: 45.0\u00B0C (max 40.0\u00B0C, the limits file's)"), 1);
    // The fan runs again: the mark goes at the next readout, said once.
    static_cast<sim::Winbond_Chip&>(*pc->devices[1]).common[0x2A] = 150;
    tick();
    tick();
    EXPECT_FALSE(marked(fan3));
    EXPECT_EQ(fan3->geometry(), place.translated(0, fan3->y() - place.y()));
    EXPECT_EQ(fan3->toolTip(), "Limits: min 3000 rpm");
    EXPECT_EQ(said("Fan 3 is out of alarm: 4500 (min 3000 rpm)"), 1) << window->DebugPrint->toPlainText().toStdString();
    EXPECT_EQ(said("Fan 3 is in alarm: 2812 (min 3000 rpm)"), 1);
}

TEST_F(Window_Test, LockHeldAtStartUpDefersTheChipStage)
{
    Lock_Holder holder(smbus_lock());
    ASSERT_TRUE(holder.holding());
    boot_preset("ich2-still", 100ms);
    EXPECT_EQ(pc->smbus.cycles, 0u);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(log().back(), "Another program has held the SMBus lock " + smbus_lock() + " for 0.1 s; readouts wait until it is free");
    EXPECT_TRUE(window->Timer2->isActive());
    tick();
    EXPECT_EQ(pc->smbus.cycles, 0u);

    holder.release();
    tick();  // the chip stage
    EXPECT_EQ(text("lblCDIN"), "W83782d");
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(window->PageControl1->currentWidget(), window->TabSheet1);
    const auto lines = log();
    EXPECT_EQ(lines[lines.size() - 2], "The SMBus lock is free again");
    EXPECT_EQ(lines.back(), "Start program ... ");
    tick();  // the first readout
    EXPECT_EQ(text("lblT1"), "1.74");
}

TEST_F(Window_Test, CloseDuringAReadoutLeavesTheBusInOrder)
{
    boot_preset("ich2-still");
    window->show();
    const auto cycles = pc->smbus.cycles;
    // At the readout's 10th cycle the helper waits until the window's stop
    // is in its pipe: the close falls inside the readout on any machine.
    std::atomic<bool> reached{false};
    pc->smbus.on_start = [&](std::uint64_t n) {
        if (n != cycles + 10) return;
        reached = true;
        pollfd p{requests_fd.load(), POLLIN, 0};
        poll(&p, 1, 120000);
    };
    window->Timer2Timer();
    for (const auto until = std::chrono::steady_clock::now() + wait_bound; !reached && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(reached) << "timed out waiting for the readout's 10th cycle";
    window->close();  // the close box, while the helper reads
    window->close();  // and once more during the closing
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->helper_running());
    pc->smbus.on_start = nullptr;
    EXPECT_LT(pc->smbus.cycles - cycles, 77u) << "the readout did not stop early";
    EXPECT_EQ(static_cast<sim::Winbond_Chip&>(*pc->devices[1]).bank(), 0);
    EXPECT_FALSE(window->Timer2->isActive());
    Named_Lock other(named_lock::smbus_name, lock_dir.string());
    EXPECT_EQ(other.wait(0ms), Lock_Wait::Taken) << "the lock was not released";
    for (const char* label : packet_labels) EXPECT_EQ(text(label), "?????") << label;
}

TEST_F(Window_Test, StuckHostIsLoggedOnceAndTheWindowGoesOn)
{
    Virtual_Clock clock;
    Set_Bus_Clock(&clock);
    boot_preset("ich2-still");
    tick();
    pc->smbus.stuck_busy = true;
    tick();
    tick();
    const std::string stuck = "The SMBus host at 0xE800 stays busy; its cycles are ended after 200 ms and read as 0";
    auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), stuck), 1);
    EXPECT_EQ(text("lblT1"), "0.00");
    pc->smbus.stuck_busy = false;
    tick();
    EXPECT_EQ(log().back(), "The SMBus host at 0xE800 answers again");
    EXPECT_EQ(text("lblT1"), "1.74");
}

TEST_F(Window_Test, ADeviceAKernelDriverHoldsShowsNpAndIsLoggedOnce)
{
    // The helper on the kernel's adapter, where lm75 has claimed 0x48.
    Fake_Adapter fake;
    fake.devices[winbond::chip_address].fill(0);
    fake.devices[winbond::chip_address][winbond::reg_vcore_a] = 109;
    fake.devices[winbond::temp4_address].fill(31);
    fake.devices[winbond::temp5_address].fill(40);
    fake.claimed = {winbond::temp4_address};
    Install_Smbus_Adapter(&fake);
    boot_preset("ich2-still");
    tick();
    tick();
    Install_Smbus_Adapter(nullptr);
    EXPECT_EQ(text("lblt04"), "n.p.");
    EXPECT_EQ(text("lblt05"), "40.0\u00B0C");
    EXPECT_EQ(text("lblT1"), "1.74");
    const auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "A kernel driver drives the device at 0x48, so Korvex leaves it alone: `sensors` shows its readings"),
              1);
    for (const auto& [slave, command] : fake.transfers) EXPECT_NE(slave, 0x48) << "the claimed device was read";
}

TEST_F(Window_Test, SilentDevicesAreLoggedOnceAndAgainWhenTheyAnswer)
{
    boot_preset("ich2-still");
    auto& chip = static_cast<sim::Winbond_Chip&>(*pc->devices[1]);
    chip.temp_outputs = false;
    tick();
    tick();
    // The console tool's sentence, said once for the set.
    const std::string silent = "No answer from the temperature output at 0x48 and the temperature output at 0x49: the "
                               "values shown for them are not readings";
    auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), silent), 1);
    EXPECT_EQ(text("lblT1"), "1.74") << "the chip itself still answers";
    chip.temp_outputs = true;
    tick();
    tick();
    lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "The SMBus devices answer again"), 1);
    EXPECT_EQ(lines.back(), "The SMBus devices answer again");
}

// Without its lock the helper leaves the bus alone: the window says so once,
// keeps what it showed, asks again at its ticks, and reads once the lock can
// be had.
TEST_F(Window_Test, ALockThatCannotBeHadIsSaidOnceAndTheValuesStay)
{
    boot_preset("ich2-still");
    tick();
    ASSERT_EQ(text("lblT1"), "1.74");
    ASSERT_EQ(text("lblCDIN"), "W83782d");
    // The lock file replaced by a link: the helper looks again by the name.
    fs::remove(smbus_lock());
    fs::create_symlink(lock_dir / "elsewhere", smbus_lock());
    const std::string refused = "The SMBus is not used without its lock: cannot open the lock " + smbus_lock() +
                                ": it is a symbolic link, refused; give a directory of your own that nobody else can "
                                "write to";
    auto count = [&](const std::string& line) {
        const auto lines = log();
        return std::count(lines.begin(), lines.end(), line);
    };
    const auto cycles = pc->smbus.cycles;
    tick();
    tick();
    EXPECT_EQ(count(refused), 1) << window->DebugPrint->toPlainText().toStdString();
    EXPECT_EQ(pc->smbus.cycles, cycles) << "the bus was driven without the lock";
    EXPECT_EQ(text("lblT1"), "1.74") << "the values did not keep their last reading";

    fs::remove(smbus_lock());
    tick();
    EXPECT_EQ(count("The SMBus lock can be had again"), 1);
    EXPECT_GT(pc->smbus.cycles, cycles);
    EXPECT_EQ(text("lblT1"), "1.74");
}

// A helper that cannot have the lock at its start leaves the chip stage for a
// later tick: no chip is shown that was never read.
TEST_F(Window_Test, ALockMissingAtTheStartDefersTheChipStage)
{
    auto made = sim::Make_Preset("ich2-still");
    ASSERT_TRUE(made.pc);
    pc = std::move(made.pc);
    backend = std::make_unique<sim::Pc_Backend>(*pc);
    scope = std::make_unique<Port_Backend_Scope>(backend.get());
    const fs::path missing = lock_dir / "missing";
    window = std::make_unique<TForm1>(options(missing.string()));
    const auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "The SMBus is not used without its lock: cannot open the lock directory " + missing.string() +
                             ": No such file or directory; give a directory of your own that nobody else can write to"),
              1)
        << window->DebugPrint->toPlainText().toStdString();
    tick();
    EXPECT_EQ(pc->smbus.cycles, 0u) << "the bus was driven without the lock";
    EXPECT_EQ(text("lblCDIN"), "?????") << "a chip shown that was never read";
    EXPECT_NE(text("lblT1"), "1.74");

    fs::create_directories(missing);
    tick();  // the chip stage
    tick();  // the readout
    EXPECT_EQ(text("lblCDIN"), "W83782d");
    EXPECT_EQ(text("lblT1"), "1.74");
}

// The helpers this process started and has not reaped.
std::vector<pid_t> helpers()
{
    std::vector<pid_t> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t p; in >> p;) pids.push_back(p);
    }
    return pids;
}

TEST_F(Window_Test, AHelperThatDiesIsStartedAgainAndTheValuesStay)
{
    Monitor_Options o = Driven_Options();
    o.launch = Process_Launcher(KORVEX_CLI, {"--serve", "--simulate=ich2-still", "--lock-dir=" + lock_dir.string()});
    // The throttle runs on a clock of the test's: the moments just before
    // and at its end are chosen, whatever the machine's pace.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    const auto launched = *now;
    o.now = [now] { return *now; };
    o.restart_every = 10s;
    window = std::make_unique<TForm1>(o);
    tick();
    ASSERT_EQ(text("lblT1"), "1.74");
    const auto first = helpers();
    ASSERT_EQ(first.size(), 1u);
    kill(first[0], SIGKILL);
    const std::string ended = "The bus helper ended: the values keep their last reading, and it is started again within 10 s";
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (window->helper_running() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_FALSE(window->helper_running()) << "timed out after " << wait_bound.count() << " s waiting for the helper's end";
    EXPECT_EQ(log().back(), ended);
    EXPECT_TRUE(helpers().empty()) << "the dead helper was not reaped";
    EXPECT_EQ(text("lblT1"), "1.74");
    // A tick just before the throttle's end starts none.
    *now = launched + 10s - 1ms;
    tick();
    EXPECT_TRUE(helpers().empty()) << "a helper was started again before the throttle allowed it";
    EXPECT_FALSE(window->helper_running());
    *now = launched + 10s;
    tick();  // a new helper, and its start
    tick();  // a readout through it
    EXPECT_EQ(text("lblT1"), "1.74");
    const auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ended), 1);
    EXPECT_EQ(lines.back(), "The bus helper answers again");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Scan PCI ..."), 1) << "the start-up was logged twice";
    const auto second = helpers();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    window->close();
    EXPECT_TRUE(helpers().empty()) << "a helper outlived its window";
}

// The same fault on the same simulated PC: the console tool's line on
// stderr is the window's line in its log (with a capital), word for word.
struct Same_Words_Row {
    const char* name;
    std::string machine;  // a preset, or a scenario written to a file
    std::string says;     // the console tool's line, after "korvex-cli: "
    bool lock_dir_is_file = false;  // the lock's directory given is a file: no lock can be had
};
void PrintTo(const Same_Words_Row& r, std::ostream* os) { *os << r.name; }

std::string ich2_with(const std::string& smbus_keys)
{
    return R"({"pci": [{"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24438086", "0x08": "0x0C050002",
        "0x20": "0x0000E801"}}], "smbus": {"base": "0xE800", )" + smbus_keys +
           R"("devices": [{"address": "0x2D", "model": "W83782D"}]}})";
}

class Same_Words : public Window_Test, public ::testing::WithParamInterface<Same_Words_Row> {};

TEST_P(Same_Words, InTheConsoleAndTheWindow)
{
    const auto& row = GetParam();
    std::string machine = row.machine;
    if (machine.starts_with("{")) {
        const fs::path file = lock_dir / "machine.json";
        std::ofstream(file) << machine;
        machine = file.string();
    }
    fs::path locks = lock_dir;
    if (row.lock_dir_is_file) {
        locks = lock_dir / "a-file";
        std::ofstream(locks) << "";
    }
    std::string says = row.says;
    if (const auto at = says.find("LOCKS"); at != std::string::npos) says.replace(at, 5, locks.string());
    const auto cli = Run_Program(KORVEX_CLI, {"--lock-dir=" + locks.string(), "--simulate=" + machine});
    EXPECT_NE(cli.err.find("korvex-cli: " + says + "\n"), std::string::npos) << cli.err;

    Monitor_Options o = Driven_Options();
    o.launch = Process_Launcher(KORVEX_CLI, {"--serve", "--simulate=" + machine, "--lock-dir=" + locks.string()});
    window = std::make_unique<TForm1>(o);
    tick();
    const auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Sentence(says)), 1) << window->DebugPrint->toPlainText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Window, Same_Words,
    ::testing::Values(
        Same_Words_Row{"stuck_host", ich2_with(R"("stuck_busy": true, )"),
                       "the SMBus host at 0xE800 stays busy; its cycles are ended after 200 ms and read as 0"},
        Same_Words_Row{"bus_fault", ich2_with(R"("collision": true, )"),
                       "the SMBus cycles with the monitor chip at 0x2D, the temperature output at 0x48 and the temperature "
                       "output at 0x49 failed (the host reported a failed cycle, or lost the bus to another master on every "
                       "try): the values shown for them are not readings"},
        Same_Words_Row{"unknown_chip",
                       R"({"pci": [{"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24438086",
                           "0x08": "0x0C050002", "0x20": "0x0000E801"}}], "smbus": {"base": "0xE800", "devices": [
                           {"address": "0x2D", "model": "registers", "registers": {"0x4F": "0x40"}}]}})",
                       "the device at 0x2D is not a chip Korvex knows (vendor 0x4040, chip 0x00): its registers are "
                       "read as a Winbond chip's are, and the values shown may be no readings at all"},
        Same_Words_Row{"no_answer", "ich2-nochip",
                       "no answer from the monitor chip at 0x2D, the temperature output at 0x48 and the temperature output at "
                       "0x49: the values shown for them are not readings"},
        Same_Words_Row{"lock_refused", "ich2-still",
                       "the SMBus is not used without its lock: cannot open the lock directory LOCKS: it is no directory, "
                       "refused; give a directory of your own that nobody else can write to",
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// A well-formed start reply, as a helper on the simulated ICH2 gives it.
std::string start_reply(int id)
{
    return R"({"reply":"start","id":)" + std::to_string(id) +
           R"(,"log":["Scan PCI ...","Scan PCI ended ...","Read SMBUS ..."],"smbus_lock":"/x",)"
           R"("pci":{"VendorID":32902,"VendorName":"Intel","DeviceID":9283,"DeviceName":"82801BA/ICH2","Revision":2,"Bus":0,)"
           R"("Device":31,"Func":3,"SMBusAddress":59392},"chip":{"VendorID":23715,"VendorName":"Winbond","ChipID":48,"ChipName":"W83782d"}})";
}

TEST_F(Window_Test, AHelperThatStopsAnsweringIsEndedAfterTheReplyBound)
{
    // Answers the start, then reads on and says nothing.
    const std::string start = start_reply(1);
    Monitor_Options o = Driven_Options();
    o.launch = Process_Launcher("/bin/sh", {"-c", "read line; echo '" + start + "'; while read line; do :; done"});
    o.reply_bound = 300ms;
    window = std::make_unique<TForm1>(o);
    ASSERT_EQ(text("lblCDIN"), "W83782d");
    window->Timer2Timer();
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (window->helper_running() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(window->helper_running()) << "timed out after " << wait_bound.count() << " s waiting for the helper's end";
    EXPECT_TRUE(helpers().empty()) << "the silent helper was left running";
    EXPECT_EQ(log().back(), "The bus helper gave no answer within 300 ms: it was stopped and is started again within 10 s");
    EXPECT_EQ(text("lblT1"), "?????");
}

// Two helpers one after the other, as the window starts a new one when one
// ended: what the first said stays said. Its source note is not said again
// by the second's start, and the devices that did not answer its readout
// are not "answering again" because the second's chip stage read no device.
TEST_F(Window_Test, ANewHelperSaysNothingTheLastOneSaidAgain)
{
    const fs::path first_ran = lock_dir / "first-ran";
    const std::string start = R"({"reply":"start","id":ID,"log":["Scan PCI ...","Scan PCI ended ...","Read SMBUS ..."],)"
                              R"("pci":{"VendorID":32902,"VendorName":"Intel","DeviceID":9283,"DeviceName":"82801BA/ICH2",)"
                              R"("Revision":2,"Bus":0,"Device":31,"Func":3,"SMBusAddress":59392},)"
                              R"("chip":{"VendorID":16448,"VendorName":"","ChipID":0,"ChipName":""},)"
                              R"("notes":[{"kind":"unknown_chip","vendor":16448,"chip":0}]})";
    const std::string silent = R"({"reply":"readout","id":ID,"no_answer":["0x48"]})";
    // Each reply carries its request's id; the first helper ends after its readout.
    const std::string script = "while read line; do id=$(echo \"$line\" | sed -n 's/.*\"id\":\\([0-9]*\\).*/\\1/p'); "
                               "case \"$line\" in *start*) echo '" + start + "' | sed \"s/ID/$id/\";; "
                               "*readout*) echo '" + silent + "' | sed \"s/ID/$id/\"; "
                               "[ -e " + first_ran.string() + " ] || { : > " + first_ran.string() + "; exit 0; };; esac; done";
    Monitor_Options o = Driven_Options();
    o.launch = Process_Launcher("/bin/sh", {"-c", script});
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    o.now = [now] { return *now; };
    window = std::make_unique<TForm1>(o);
    ASSERT_EQ(text("lblCVID"), "0x4040");
    tick();  // the readout: 0x48 silent, and the helper ends
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (window->helper_running() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_FALSE(window->helper_running()) << "timed out waiting for the first helper's end";
    *now += o.restart_every;
    tick();  // the second helper and its start, with the chip stage
    tick();  // its readout: 0x48 still silent
    const auto lines = log();
    const auto said = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(said("is not a chip Korvex knows"), 1) << window->DebugPrint->toPlainText().toStdString();
    EXPECT_EQ(said("o answer from the temperature output at 0x48"), 1) << window->DebugPrint->toPlainText().toStdString();
    EXPECT_EQ(said("answers again") + said("answer again"), 1) << window->DebugPrint->toPlainText().toStdString();
    EXPECT_EQ(lines.back(), "The bus helper answers again");
}

struct Silent_Helper {
    const char* name;
    std::vector<std::string> command;  // /bin/sh -c ...
};
void PrintTo(const Silent_Helper& r, std::ostream* os) { *os << r.name; }

class Silent_Helpers : public Window_Test, public ::testing::WithParamInterface<Silent_Helper> {};

// A helper that never gives a well-formed answer to what was asked is ended
// after the bound, said once, and the window goes on without values.
TEST_P(Silent_Helpers, AreEndedAfterTheBound)
{
    Monitor_Options o = Driven_Options();
    o.launch = Process_Launcher("/bin/sh", GetParam().command);
    o.startup_bound = 400ms;
    window = std::make_unique<TForm1>(o);
    EXPECT_EQ(window->refusal().status, 0);
    EXPECT_FALSE(window->helper_running());
    EXPECT_TRUE(helpers().empty()) << "the silent helper was left running";
    const auto lines = log();
    EXPECT_EQ(lines.back(), "The bus helper gave no answer within 400 ms: it was stopped and is started again within 10 s");
    EXPECT_TRUE(window->Timer2->isActive());
    EXPECT_EQ(text("lblVID"), "?????");
}

INSTANTIATE_TEST_SUITE_P(
    Window, Silent_Helpers,
    ::testing::Values(Silent_Helper{"mute", {"-c", "exec sleep 30"}},
                      Silent_Helper{"garbage", {"-c", "while :; do echo garbage; done"}},
                      Silent_Helper{"oversized", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; exec sleep 30"}},
                      // Well-formed, but not the answer to the request made.
                      Silent_Helper{"wrong_id", {"-c", "read line; echo '" + start_reply(99) + "'; exec sleep 30"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Window_Test, HintsOnlyOnceThePagesAreEnabled)
{
    boot_preset("ich2-still");
    window->show();
    QHelpEvent early(QEvent::ToolTip, {2, 2}, window->lblVID->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(window->lblVID, &early);
    EXPECT_FALSE(QToolTip::isVisible());
    tick();
    QHelpEvent later(QEvent::ToolTip, {2, 2}, window->lblVID->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(window->lblVID, &later);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Identificativo produttore");
    QToolTip::hideText();
}

TEST_F(Window_Test, ControlsAndMenu)
{
    boot_preset("ich2-still");
    EXPECT_EQ(window->windowTitle(), "Korvex Monitor v.1.10");
    EXPECT_EQ(window->size(), QSize(472, 312));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    QStringList tabs;
    for (int i = 0; i < window->PageControl1->count(); ++i) tabs << window->PageControl1->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Main", "Monitor", "Setup", "Debug"}));
    EXPECT_EQ(window->lblVID->toolTip(), "Identificativo produttore");
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(255, 206, 157));
    for (const char* name : {"Image9", "ToolBar1", "ToolButton1", "ToolButton2", "ToolButton3", "PageControl1", "TabSheet1",
                             "TabSheet2", "TabSheet3", "TabSheet4", "GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4",
                             "GroupBox5", "GroupBox6", "Cklb1", "DebugPrint", "PopupMenu1"})
        EXPECT_NE(window->findChild<QObject*>(name), nullptr) << name;
    EXPECT_FALSE(window->Cklb1->isEnabled());
    EXPECT_FALSE(window->DebugPrint->isReadOnly());

    QStringList items;
    for (QAction* a : window->PopupMenu1->actions()) items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items, (QStringList{"File", "Monitor", "Setup", "Default", "Help", "-", "Exit_program"}));
    window->show();
    for (QAction* a : window->PopupMenu1->actions())
        if (!a->isSeparator() && a->text() != "Exit_program") a->trigger();
    EXPECT_TRUE(window->isVisible());
    window->findChild<QAction*>("exit1")->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Timer2->isActive());
}

// The programs themselves.
Run_Result monitor(const std::vector<std::string>& args, int signal_after_ms = -1)
{
    return Run_Program(KORVEX_MONITOR, args, signal_after_ms);
}
Run_Result monitor_at(const std::string& path, const std::vector<std::string>& args) { return Run_Program(path, args); }

// On the machine's own bus, where the kernel lists none of the four
// controllers: the helper says so, the window shows the not-found start-up
// and stays idle, as a PC without one always has.
TEST(Window_Dialog, OptionsAndPathsAreKeptWhole)
{
    EXPECT_EQ(Dialog_Text("cannot reach the bus helper /usr/bin/korvex-cli: try --simulate=ich2 <now> & later").toStdString(),
              "cannot reach the bus helper <nobr>/usr/bin/korvex-cli:</nobr> try <nobr>--simulate=ich2</nobr> &lt;now&gt; "
              "&amp; later");
}

TEST(Window_Program, WithoutAKnownControllerItStaysIdle)
{
    const fs::path dir = fs::temp_directory_path() / ("korvex-idle-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto r = monitor({"--lock-dir=" + dir.string(), "--quit-after=1500"});
    fs::remove_all(dir);
    if (r.err.find("none of the four SMBus controllers") == std::string::npos)
        GTEST_SKIP() << "this machine has a known controller, or the window could not start: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Window_Program, ASecondCopyOpensTheSameLocks)
{
    const fs::path dir = fs::temp_directory_path() / ("korvex-two-copies-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::vector<std::string> args{"--simulate", "--lock-dir=" + dir.string(), "--quit-after=2500"};
    pid_t first = fork();
    if (first == 0) {
        std::vector<char*> argv{const_cast<char*>(KORVEX_MONITOR)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KORVEX_MONITOR, argv.data());
        _exit(127);
    }
    // Once the first has made the locks, the second starts, opens both and refreshes.
    for (const auto until = std::chrono::steady_clock::now() + wait_bound;
         !fs::exists(dir / "Access_ISABUS.HTP.Method") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir / "Access_ISABUS.HTP.Method")) << "timed out waiting for the first window's locks";
    const auto second = monitor(args);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(second.err.find("cannot open the lock"), std::string::npos) << second.err;
    EXPECT_TRUE(fs::exists(dir / "Access_SMBUS.HTP.Method"));
    EXPECT_TRUE(fs::exists(dir / "Access_ISABUS.HTP.Method"));
    fs::remove_all(dir);
}

TEST(Window_Program, TerminatedItClosesCleanly)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path dir = fs::temp_directory_path() / ("korvex-terminated-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto r = Run_Program_Until(KORVEX_MONITOR, {"--simulate", "--lock-dir=" + dir.string(), "--startup-time"},
                                     [](const Run_Result& so_far) { return so_far.err.find("window shown after") != std::string::npos; });
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("korvex-monitor: window shown after "), std::string::npos) << r.err;
}

TEST(Window_Program, RefusalsAreOneLine)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto bad = monitor({"--simulate=/nonexistent.json"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "korvex-monitor: /nonexistent.json: cannot open the scenario file: No such file or directory\n");

    unsetenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    unsetenv("DISPLAY");
    const auto headless = monitor({"--simulate"});
    if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(headless.status, 2);
    EXPECT_NE(headless.err.find("no display"), std::string::npos) << headless.err;
    // Qt's -platform is a display of its own: no DISPLAY is needed then.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    const auto told = monitor({"-platform", "offscreen", "--simulate", "--quit-after=300"});
    if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(told.status, 0) << told.err;

    // A DISPLAY with no X server behind it: one line and exit 2, not Qt's abort.
    unsetenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string kept_wayland = wayland ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":97", 1);
    const auto no_server = monitor({"--simulate"});
    if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
    else unsetenv("DISPLAY");
    if (!kept_wayland.empty()) setenv("WAYLAND_DISPLAY", kept_wayland.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(no_server.status, 2);
    EXPECT_EQ(no_server.err, "korvex-monitor: cannot open the display DISPLAY=:97: no X server answers on /tmp/.X11-unix/X97; "
                             "start the window in a desktop session, or korvex-cli shows the same readout on a console\n");
}

// Before any display is opened: a display number past every port is one
// line (not an uncaught exception), Qt's platform given as --platform=NAME
// reaches Qt in its own form, and with no display the window's own
// mistakes are said first.
TEST(Window_Program, TheDisplayCheckEndsInOneLineNeverInAnAbort)
{
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string kept_wayland = wayland ? wayland : "";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", "host:99999999999", 1);
    const auto far = monitor({"--simulate"});
    unsetenv("DISPLAY");
    const auto bogus = monitor({"--bogus"});
    const auto qt_first = monitor({"-style", "windows", "--page=Graphs"});
    const auto with_equals = monitor({"--platform=offscreen", "--simulate", "--quit-after=300"});
    if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
    if (!kept_wayland.empty()) setenv("WAYLAND_DISPLAY", kept_wayland.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(far.status, 2) << far.err;
    EXPECT_EQ(far.err.substr(0, far.err.find(';')),
              "korvex-monitor: cannot open the display DISPLAY=host:99999999999: 99999999999 is no X display's number (0 to 59535)");
    EXPECT_EQ(std::count(far.err.begin(), far.err.end(), '\n'), 1) << far.err;
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.err, "korvex-monitor: unknown option 'bogus'; see --help\n");
    EXPECT_EQ(qt_first.status, 2);
    EXPECT_EQ(qt_first.err, "korvex-monitor: --page takes Main, Monitor, Setup or Debug; see --help\n");
    EXPECT_EQ(with_equals.status, 0) << with_equals.err;
}

// ssh -X with no X server at the client: the forwarded port takes the
// connection and closes it. One line and exit 2, as for a local display, not
// Qt's five lines and its abort.
TEST(Window_Program, AForwardedDisplayWithNoXServerBehindItIsOneLine)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int number = -1;
    for (int d = 50; d < 100 && number < 0; ++d) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(6000 + d));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) number = d;
    }
    ASSERT_GE(number, 0) << "no free port among 6050..6099 on 127.0.0.1";
    ASSERT_EQ(listen(listener, 8), 0);
    std::atomic<bool> done{false};
    std::thread forward([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                if (const int c = accept(listener, nullptr, nullptr); c >= 0) close(c);
        }
    });
    unsetenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string kept_wayland = wayland ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    const std::string display = "127.0.0.1:" + std::to_string(number) + ".0";
    setenv("DISPLAY", display.c_str(), 1);
    const auto r = monitor({"--simulate"});
    unsetenv("DISPLAY");
    if (!kept_wayland.empty()) setenv("WAYLAND_DISPLAY", kept_wayland.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    done = true;
    forward.join();
    close(listener);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("no X server answers at 127.0.0.1:" + std::to_string(6000 + number)), std::string::npos) << r.err;
}

// The window's options are parsed once Qt has taken its own: a mistake is
// one line and exit 2, Qt's documented options reach Qt, and --simulate
// alone never takes the option after it for its value.
TEST(Window_Program, OptionsBesideQtsOwn)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const struct {
        std::vector<std::string> args;
        const char* said;
    } bad[] = {
        {{"--bogus"}, "korvex-monitor: unknown option 'bogus'; see --help\n"},
        {{"--simulate", "stray"}, "korvex-monitor: takes options only, not 'stray'; see --help\n"},
        {{"--simulate", "--quit-after=soon"}, "korvex-monitor: --quit-after takes milliseconds\n"},
        {{"--simulate", "--lock-dir="}, "korvex-monitor: --lock-dir takes a value; see --help\n"},
        {{"--simulate", "--page=Graphs"}, "korvex-monitor: --page takes Main, Monitor, Setup or Debug; see --help\n"},
    };
    for (const auto& row : bad) {
        const auto r = monitor(row.args);
        EXPECT_EQ(r.status, 2) << row.said;
        EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-reverse", "--simulate", "--quit-after=300"},
                                                 {"-platform", "offscreen", "--simulate", "--startup-time", "--quit-after=300"},
                                                 {"-style", "windows", "--simulate=ich2-still", "--quit-after=300"},
                                                 {"--simulate", "--page=monitor", "--quit-after=300"}}) {
        const auto r = monitor(args);
        EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    }
}

TEST(Window_Program, WithoutItsHelperItRefusesWithStatus3)
{
    if (access(KORVEX_HELPER_DIR "/korvex-cli", X_OK) == 0) GTEST_SKIP() << "an installed helper would be found";
    const fs::path dir = fs::temp_directory_path() / ("korvex-alone-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(KORVEX_MONITOR, dir / "korvex-monitor");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto r = monitor_at((dir / "korvex-monitor").string(), {"--simulate"});
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.starts_with("korvex-monitor: cannot find the bus helper: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// An X server of the test's own (Xvfb on a display it picks, no TCP), for
// the dialogs that only a screen shows.
class Xvfb_Server {
public:
    Xvfb_Server()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr);
            _exit(127);
        }
        close(fds[1]);
        // Its display number, once it is ready to take clients.
        std::string got;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        for (const auto until = std::chrono::steady_clock::now() + wait_bound; std::chrono::steady_clock::now() < until;) {
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            got += c;
        }
        close(fds[0]);
        if (!got.empty()) display = ":" + got;
    }
    ~Xvfb_Server()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string display;  // empty: it did not start

private:
    pid_t pid_ = -1;
};

// Every dialog the window shows ends on SIGTERM, as its button would end it:
// a logout or a service manager must never find it left behind.
TEST(Window_Dialog, EveryRefusalDialogEndsOnSigterm)
{
    if (std::system("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "no Xvfb (the test command installs it)";
    Xvfb_Server x;
    ASSERT_FALSE(x.display.empty()) << "timed out after " << wait_bound.count() << " s waiting for Xvfb to be ready";
    const fs::path dir = fs::temp_directory_path() / ("korvex-dialog-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(KORVEX_MONITOR, dir / "korvex-monitor");
    const bool installed_helper = access(KORVEX_HELPER_DIR "/korvex-cli", X_OK) == 0;
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {"the helper's refusal", KORVEX_MONITOR, {"--simulate=/nonexistent.json", "--lock-dir=" + dir.string()}, 2},
        {"no helper beside the window", (dir / "korvex-monitor").string(), {"--simulate"}, 3},
    };
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    for (const auto& row : rows) {
        if (row.status == 3 && installed_helper) continue;  // an installed helper would be found
        // SIGTERM once its line is out: the dialog comes up right after it.
        const auto r = Run_Program_Until(row.program, row.args,
                                         [](const Run_Result& so_far) { return so_far.err.find("korvex-monitor: ") != std::string::npos; });
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    fs::remove_all(dir);
}

// A stop signal during the start-up ends the window as its close box does,
// here while its helper waits for a lock that another program keeps.
TEST(Window_Program, TerminatedDuringTheStartUpItEnds)
{
    const fs::path dir = fs::temp_directory_path() / ("korvex-early-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path trace = dir / "trace";
    Lock_Holder holder((dir / "Access_SMBUS.HTP.Method").string());
    ASSERT_TRUE(holder.holding());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The helper would wait a minute (the longest wait it takes) for the
    // lock while the window waits for its start reply; it opens its trace
    // just before that wait.
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = Run_Program(KORVEX_MONITOR,
                               {"--simulate", "--lock-dir=" + dir.string(), "--lock-trace=" + trace.string(),
                                "--lock-wait=60000", "--startup-time"},
                               -1, false, Stop_When{[&](const Run_Result&) { return fs::exists(trace); }});
    const auto took = std::chrono::steady_clock::now() - t0;
    holder.release();
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("window shown"), std::string::npos) << r.err;
    EXPECT_LT(took, 60s) << "it waited for the lock instead of ending";
}

}  // namespace

// Qt and fontconfig keep caches until the process ends, which LeakSanitizer
// would report at every run, test listing included.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);  // as the window does: a helper gone is seen at its end of input
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);  // for the window programs these tests start, too
    // Qt warns on stderr without a runtime directory; the programs' own lines are what the tests read.
    const fs::path runtime = fs::temp_directory_path() / ("korvex-xdg-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication app(argc, argv);
    Prepare_Application();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    fs::remove_all(runtime);
    return status;
}
