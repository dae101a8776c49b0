#pragma once
// The monitor's one window: start-up, the controller and chip shown on
// "Main", the periodic refresh of "Monitor", and the log on "Debug".
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/Startup.h"
#include "bus/Named_Lock.h"
#include "bus/PCI.h"
#include "sensor/winbond.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

// State of the window module that outlives nothing but the program.
struct Monitor_State {
    PCI_Info Found_PCI;
    Named_Lock SMBus_Mutex;
    Named_Lock ISABus_Mutex;
    Chip_Info Found_Chip;
    Packet_Data Last_Packet;
};
Monitor_State& Monitor_Module();

struct Monitor_Options {
    std::string lock_dir{named_lock::machine_dir};
    // How long a tick waits for another program to let go of the SMBus.
    std::chrono::milliseconds lock_wait{1000};
    std::string lock_trace;  // see Named_Lock::trace_to
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(Monitor_Options options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate();
    void FormClose();
    void Timer2Timer();
    void Action1Execute();
    void Display_PCI_Info();
    void Display_SMBUS_Info();
    void Log(std::string_view line);
    void Tick(int item);

    // The controls, named as the object names they carry.
    QWidget* Panel1 = nullptr;  // the left strip
    QLabel* Image9 = nullptr;
    QWidget* Panel2 = nullptr;  // the top strip
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QListWidget* Cklb1 = nullptr;
    QPlainTextEdit* DebugPrint = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QTimer* Timer2 = nullptr;
    QLabel *lblVID = nullptr, *lblDID = nullptr, *lblRev = nullptr, *lblDev = nullptr, *lblSMBA = nullptr;
    QLabel *lblVIN = nullptr, *lblDIN = nullptr, *lblBus = nullptr, *lblFun = nullptr;
    QLabel *lblCVIN = nullptr, *lblCDIN = nullptr, *lblCVID = nullptr, *lclCDID = nullptr;
    QLabel *lbltCPU = nullptr, *lblt02 = nullptr, *lblt03 = nullptr, *lblt04 = nullptr, *lblt05 = nullptr;
    QLabel *lblf1 = nullptr, *lblf2 = nullptr, *lblf3 = nullptr;
    QLabel *lblT1 = nullptr, *lblT2 = nullptr, *lblT3 = nullptr, *lblT4 = nullptr, *lblT5 = nullptr, *lblT6 = nullptr,
           *lblT7 = nullptr, *lblVBAT = nullptr, *lbl5VSB = nullptr;

    bool readout_running() const { return busy_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    bool on_the_bus(const std::function<void()>& sequence);
    void run_chip_stage();
    void bus_faults_after(std::uint64_t timeouts_before);
    void lock_busy(bool busy);

    Monitor_Options options_;
    bool busy_ = false;             // a bus sequence is under way
    bool chip_stage_done_ = false;
    bool close_requested_ = false;  // closed from inside a bus wait
    bool closed_ = false;
    Fault_Stretch lock_held_;
    Fault_Stretch host_stuck_;
    bool centred_ = false;
};

extern TForm1* Form1;

// Qt settings the window needs before it is made: the style (with the hint
// delay), and the fonts it asks for where fontconfig lacks them.
void Prepare_Application();
