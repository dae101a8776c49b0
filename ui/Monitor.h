#pragma once
// The monitor's one window: start-up, the controller and chip shown on
// "Main", the periodic refresh of "Monitor", and the log on "Debug".
#include <QWidget>
#include <array>
#include <set>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/Display.h"
#include "common/Limits.h"
#include "common/Protocol.h"
#include "ui/Bus_Client.h"
#include "ui/Helper_Session.h"

class Check_List;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

// State of the window module that outlives nothing but the program.
struct Monitor_State {
    PCI_Info Found_PCI;
    Chip_Info Found_Chip;
    Packet_Data Last_Packet;
};
Monitor_State& Monitor_Module();

struct Monitor_Options {
    // How the bus helper is started; it opens the named locks and runs every
    // bus sequence.
    Helper_Launcher launch;
    std::chrono::milliseconds startup_bound{5000};  // for the start-up reply, before the window shows
    std::chrono::milliseconds reply_bound{5000};    // for any later reply
    std::chrono::milliseconds restart_every{10000}; // at most one new helper this often
    std::chrono::milliseconds close_bound{1000};    // for the helper to end at closing
    std::chrono::milliseconds refresh{2000};        // the refresh timer's interval
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };  // the restart throttle's clock
    int interrupt_fd = -1;  // readable when a stop signal came (during the start-up wait)
    User_Limits limits;     // the user's own, over the chip's
};

// Why the window cannot run at all, said before it is shown.
struct Monitor_Refusal {
    int status = 0;  // 0: none
    std::string line;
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
    Check_List* Cklb1 = nullptr;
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

    // A request to the helper is under way (a tick now is skipped).
    bool readout_running() const { return helper_.waiting(); }
    const Monitor_Refusal& refusal() const { return refusal_; }
    bool interrupted() const { return interrupted_; }
    bool helper_running() const { return helper_.running(); }
    // The separator the readouts are shown in; read from the locale at start and
    // on a change of regional settings.
    void Use_Decimal_Separator(std::string separator) { separator_ = std::move(separator); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void draw_hidden_pictures();
    bool hidden_pictures_drawn_ = false;
    bool hidden_pictures_due_ = false;
    void on_reply(const proto::Reply& reply);
    void on_start_reply(const proto::Reply& reply);
    void on_chip_outcome(const proto::Reply& reply);
    void on_readout_reply(const proto::Reply& reply);
    void bus_faults(const proto::Bus_Outcome& outcome, bool readout);
    void say_notes(const proto::Reply& reply);

    Monitor_Options options_;
    class Main_Tab* main_tab_ = nullptr;
    class Monitor_Tab* monitor_tab_ = nullptr;
    class Debug_Tab* debug_tab_ = nullptr;
    Helper_Session helper_;
    Monitor_Refusal refusal_;
    bool interrupted_ = false;
    bool started_ = false;            // the first start reply has been shown
    bool chip_stage_done_ = false;    // the window has shown the chip
    bool closed_ = false;
    std::string separator_;
    std::string lock_path_;
    Note_Teller notes_;                    // what the helpers' sources note, logged once each
    Fault_Teller faults_;                  // what the helper's sequences met, said once per change
    Alarm_Teller alarms_;                  // each alarm's beginning and end, logged once
    proto::Bus_Outcome devices_said_;      // the last readout's, for the devices' faults
    int unread_ = 0;                       // refreshes in a row that could not read the bus
    QString last_read_at_;                 // when the values shown were read: "07:13:08"
    void show_values_old(bool old);
    bool centred_ = false;
};

extern TForm1* Form1;



// A one-line reason as rich text for a message box: options and paths are
// kept whole (never "try --" and "simulate" on two lines).
QString Dialog_Text(const std::string& line);
