#include "ui/Monitor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include "bus/Port_IO.h"
#include "bus/Process_Messages.h"
#include "bus/SMB.h"
#include "ui/MyUtils.h"
#include "ui/Pictures.h"

TForm1* Form1 = nullptr;

Monitor_State& Monitor_Module()
{
    static Monitor_State state;
    return state;
}

namespace {

// Application-wide hint settings, set by the window as it is created.
int hint_pause_ms = 300;
int hint_hide_ms = 5000;

// The hint delay is a style hint in Qt.
class Hint_Style final : public QProxyStyle {
public:
    Hint_Style() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay) return hint_pause_ms;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// Qt keeps a hint up for a time of its own choosing; show it ourselves for
// the time the window asks.
class Hint_Timing final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->toolTip().isEmpty()) return false;
        if (!w->isEnabled()) return true;  // a disabled page shows no hints
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), w->toolTip(), w, {}, hint_hide_ms);
        return true;
    }
};

QString sans_family = "MS Sans Serif";
QString tahoma_family = "Tahoma";
bool substitute_fonts = false;

// 8 pt at 96 dots per inch is 11 pixels; pixel sizes keep the geometry
// whatever DPI the platform reports.
QFont ui_font(const QString& family, bool bold = false)
{
    QFont f(substitute_fonts ? QString("Sans Serif") : family);
    f.setPixelSize(substitute_fonts ? 10 : 11);
    f.setBold(bold);
    return f;
}

constexpr const char* unfilled = "?????";

void set_text(QLabel* label, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    if (label->text() != t) label->setText(t);
}

QGroupBox* group(QWidget* parent, const char* name, const char* title, QRect where, QColor caption,
                 pictures::Group icon, QPoint icon_at = {8, 16})
{
    auto* g = new QGroupBox(QString::fromUtf8(title), parent);
    g->setObjectName(name);
    g->setGeometry(where);
    QPalette p = g->palette();
    p.setColor(QPalette::WindowText, caption);
    g->setPalette(p);
    auto* picture = new QLabel(g);
    picture->setPixmap(pictures::Group_Icon(icon));
    picture->setGeometry(icon_at.x(), icon_at.y(), 48, 48);
    return g;
}

// Labels show the system's window-text colour, not their group's caption colour.
void plain_text_colour(QWidget* w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
    w->setPalette(p);
}

// The checklist's rows as a classic check-list box draws them: a 13-pixel
// box, then the text, in 13-pixel rows; greyed out never, since the box is
// disabled only so that nobody can tick it.
class Check_Row final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {121, 13}; }
    void paint(QPainter* g, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool rtl = option.direction == Qt::RightToLeft;
        const QRect row = option.rect;
        QRect box(rtl ? row.right() - 12 : row.left() + 1, row.top() + 1, 11, 11);
        g->save();
        g->setPen(QColor(128, 128, 128));
        g->setBrush(Qt::white);
        g->drawRect(box.adjusted(0, 0, -1, -1));
        if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
            g->setPen(QPen(Qt::black, 1.6));
            g->setRenderHint(QPainter::Antialiasing);
            const QPointF a(box.left() + 2.5, box.top() + 5.5), b(box.left() + 4.5, box.top() + 7.5),
                c(box.left() + 8.5, box.top() + 2.5);
            g->drawPolyline(QPolygonF{a, b, c});
        }
        g->setPen(Qt::black);
        g->setFont(option.font);
        const QRect text = rtl ? row.adjusted(0, 0, -16, 0) : row.adjusted(16, 0, 0, 0);
        g->drawText(text, static_cast<int>(Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft)), index.data().toString());
        g->restore();
    }
};

QLabel* caption(QWidget* parent, const char* text, int right, int y)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setFont(ui_font(tahoma_family));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setGeometry(right - 90, y, 90, 14);
    plain_text_colour(l);
    return l;
}

QLabel* value(QWidget* parent, const char* name, int x, int y, int width, Qt::Alignment align = Qt::AlignLeft)
{
    auto* l = new QLabel(unfilled, parent);
    l->setObjectName(name);
    l->setFont(ui_font(tahoma_family, true));
    l->setAlignment(align | Qt::AlignTop);
    l->setGeometry(x, y, width, 14);
    plain_text_colour(l);
    return l;
}

}  // namespace

void Prepare_Application()
{
    QApplication::setStyle(new Hint_Style);
    qApp->installEventFilter(new Hint_Timing);
    // Debian's fonts-wine ships metric-compatible Tahoma and MS Sans Serif,
    // outside fontconfig's path. Its Tahoma Bold draws hairline strokes at
    // 8 pt; the regular face emboldened by Qt reads as bold.
    const auto families = QFontDatabase::families();
    const std::pair<const char*, const char*> wanted[] = {
        {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
        {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf"},
    };
    for (const auto& [family, file] : wanted)
        if (!families.contains(family) && QFile::exists(file)) QFontDatabase::addApplicationFont(file);
    const auto now = QFontDatabase::families();
    substitute_fonts = !now.contains("Tahoma") || !now.contains("MS Sans Serif");
}

TForm1::TForm1(Monitor_Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      lock_held_("Another program holds the SMBus lock " + options_.lock_dir + "/" + std::string(named_lock::smbus_name) +
                     ": the readout waits until it is free",
                 "The SMBus lock is free again"),
      host_stuck_("", "")
{
    Form1 = this;
    build();
    Set_Process_Messages([] { QCoreApplication::processEvents(); });
    FormCreate();
}

TForm1::~TForm1()
{
    Set_Process_Messages(nullptr);
    SMBus_Stop_Sequence(false);
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::build()
{
    setObjectName("Form1");
    setWindowTitle("Korvex Monitor v.1.10");
    setWindowIcon(pictures::Window_Icon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(472, 312);
    setFont(ui_font(sans_family));
    setAutoFillBackground(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    const std::pair<const char*, int> items[] = {{"File", 0}, {"Monitor", 1}, {"Setup", 2}, {"Default", 1}, {"Help", 4}};
    for (const auto& [text, picture] : items) PopupMenu1->addAction(QIcon(pictures::Image_List(picture)), text);
    PopupMenu1->addSeparator();
    QAction* exit1 = PopupMenu1->addAction(QIcon(pictures::Image_List(5)), "Exit_program");
    exit1->setObjectName("exit1");
    connect(exit1, &QAction::triggered, this, &TForm1::Action1Execute);
    auto popup_on = [this](QWidget* w) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& at) { PopupMenu1->popup(w->mapToGlobal(at)); });
    };

    auto* left = new QFrame(this);
    Panel1 = left;
    left->setObjectName("Panel1");
    left->setFrameStyle(QFrame::Panel | QFrame::Raised);
    left->setLineWidth(1);
    left->setGeometry(0, 0, 41, 312);
    Image9 = new QLabel(left);
    Image9->setObjectName("Image9");
    Image9->setGeometry(1, 1, 39, 310);
    Image9->setPixmap(pictures::Left_Strip(39, 310));
    popup_on(Image9);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(41, 0, 432, 57);
    popup_on(Panel2);
    ToolBar1 = new QToolBar(Panel2);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setGeometry(0, 0, 432, 26);
    ToolBar1->setIconSize({16, 16});
    ToolBar1->setMovable(false);
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QString("ToolButton%1").arg(i + 1));
        b->setIcon(QIcon(pictures::Image_List(i)));
        b->setAutoRaise(true);
        ToolBar1->addWidget(b);
        (i == 0 ? ToolButton1 : i == 1 ? ToolButton2 : ToolButton3) = b;
    }

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(41, 25, 432, 288);
    PageControl1->setUsesScrollButtons(false);
    popup_on(PageControl1);
    auto page = [this](const char* name, const char* title) {
        auto* w = new QWidget;
        w->setObjectName(name);
        PageControl1->addTab(w, title);
        return w;
    };
    TabSheet1 = page("TabSheet1", "Main");
    TabSheet4 = page("TabSheet4", "Monitor");
    TabSheet2 = page("TabSheet2", "Setup");
    TabSheet3 = page("TabSheet3", "Debug");
    popup_on(TabSheet1);

    // "Main": the controller, the chip, the progress.
    GroupBox5 = group(TabSheet1, "GroupBox5", " PCI ", {8, 0, 409, 113}, QColor(128, 64, 64), pictures::Group::PCI);
    popup_on(GroupBox5);
    caption(GroupBox5, "Vendor ID :", 129, 24);
    caption(GroupBox5, "Device ID :", 129, 40);
    caption(GroupBox5, "Revision :", 129, 56);
    caption(GroupBox5, "Device nr. :", 129, 72);
    caption(GroupBox5, "SMBUS Address :", 129, 88);
    lblVID = value(GroupBox5, "lblVID", 136, 24, 56);
    lblDID = value(GroupBox5, "lblDID", 136, 40, 56);
    lblRev = value(GroupBox5, "lblRev", 136, 56, 56);
    lblDev = value(GroupBox5, "lblDev", 136, 72, 56);
    lblSMBA = value(GroupBox5, "lblSMBA", 136, 88, 100);
    caption(GroupBox5, "Name :", 241, 24);
    caption(GroupBox5, "Name :", 241, 40);
    caption(GroupBox5, "Bus nr. :", 241, 56);
    caption(GroupBox5, "Function nr. :", 241, 72);
    lblVIN = value(GroupBox5, "lblVIN", 248, 24, 155);
    lblDIN = value(GroupBox5, "lblDIN", 248, 40, 155);
    lblBus = value(GroupBox5, "lblBus", 248, 56, 155);
    lblFun = value(GroupBox5, "lblFun", 248, 72, 155);
    lblVID->setToolTip("Identificativo produttore");

    GroupBox1 = group(TabSheet1, "GroupBox1", " Sensor ", {8, 120, 209, 97}, QColor(255, 0, 255), pictures::Group::Sensor);
    popup_on(GroupBox1);
    caption(GroupBox1, "Vendor name :", 129, 16);
    caption(GroupBox1, "Chip name :", 129, 32);
    caption(GroupBox1, "Vendor ID :", 129, 48);
    caption(GroupBox1, "Device ID :", 129, 64);
    lblCVIN = value(GroupBox1, "lblCVIN", 136, 16, 68);
    lblCDIN = value(GroupBox1, "lblCDIN", 136, 32, 68);
    lblCVID = value(GroupBox1, "lblCVID", 136, 48, 68);
    lclCDID = value(GroupBox1, "lclCDID", 136, 64, 68);

    GroupBox6 = group(TabSheet1, "GroupBox6", " Progress ", {224, 120, 193, 97}, QColor(128, 128, 64), pictures::Group::Progress);
    popup_on(GroupBox6);
    Cklb1 = new QListWidget(GroupBox6);
    Cklb1->setObjectName("Cklb1");
    Cklb1->setGeometry(64, 16, 121, 73);
    Cklb1->setFrameShape(QFrame::NoFrame);
    Cklb1->setFont(ui_font(sans_family));
    Cklb1->setUniformItemSizes(true);
    Cklb1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Cklb1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No background of its own: the group's shows through.
    Cklb1->viewport()->setAutoFillBackground(false);
    Cklb1->setAutoFillBackground(false);
    // Right-to-left reading only where the system's language reads so.
    if (QLocale::system().textDirection() == Qt::RightToLeft) Cklb1->setLayoutDirection(Qt::RightToLeft);
    for (const char* text : {"Scan PCI", "Get Chipset data", "Scan SMBUS", "Get info SMBUS chip", "Read data"}) {
        auto* item = new QListWidgetItem(text, Cklb1);
        item->setFlags(Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    Cklb1->setItemDelegate(new Check_Row(Cklb1));
    Cklb1->setEnabled(false);

    // "Monitor": the readout.
    GroupBox3 = group(TabSheet4, "GroupBox3", " Temperature ", {8, 8, 201, 113}, QColor(0, 128, 128), pictures::Group::Temperature);
    GroupBox2 = group(TabSheet4, "GroupBox2", " Fan ", {8, 128, 201, 81}, QColor(0, 0, 255), pictures::Group::Fan, {8, 20});
    GroupBox4 = group(TabSheet4, "GroupBox4", " Voltage ", {216, 8, 201, 201}, QColor(255, 0, 0), pictures::Group::Voltage);
    struct Row {
        QGroupBox* group;
        int y;
        QLabel** label;
    };
    QLabel** labels[] = {&lblT1, &lblT2, &lblT3, &lblT4, &lblT5, &lblT6, &lblT7, &lblVBAT, &lbl5VSB,
                         &lbltCPU, &lblt02, &lblt03, &lblt04, &lblt05, &lblf1, &lblf2, &lblf3};
    const int y_in_group[] = {16, 32, 48, 64, 80, 96, 112, 128, 144, 24, 40, 56, 72, 88, 24, 40, 56};
    for (std::size_t i = 0; i < packet_fields.size(); ++i) {
        QGroupBox* g = i < 9 ? GroupBox4 : i < 14 ? GroupBox3 : GroupBox2;
        caption(g, packet_fields[i].caption, 121, y_in_group[i]);
        *labels[i] = value(g, packet_fields[i].label, 169 - 62, y_in_group[i], 62, Qt::AlignRight);
    }

    // "Debug": the log.
    DebugPrint = new QPlainTextEdit(TabSheet3);
    DebugPrint->setObjectName("DebugPrint");
    DebugPrint->setGeometry(0, 0, 424, 137);
    DebugPrint->setFont(ui_font(sans_family));
    DebugPrint->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DebugPrint->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette log = DebugPrint->palette();
    log.setColor(QPalette::Text, Qt::black);
    DebugPrint->setPalette(log);

    PageControl1->setCurrentWidget(TabSheet4);
    PageControl1->setEnabled(false);

    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(2000);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
}

void TForm1::Log(std::string_view line) { DebugPrint->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))); }

void TForm1::Tick(int item) { Cklb1->item(item)->setCheckState(Qt::Checked); }

void TForm1::FormCreate()
{
    QPalette hint = QToolTip::palette();
    hint.setColor(QPalette::ToolTipBase, QColor(255, 206, 157));
    hint.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hint);
    hint_pause_ms = 300;
    hint_hide_ms = 5000;

    Log(startup::log_load_form);
    Monitor_State& m = Monitor_Module();
    m.ISABus_Mutex = Named_Lock(named_lock::isabus_name, options_.lock_dir);
    m.SMBus_Mutex = Named_Lock(named_lock::smbus_name, options_.lock_dir);
    m.SMBus_Mutex.trace_to(options_.lock_trace);
    for (const Named_Lock* lock : {&m.ISABus_Mutex, &m.SMBus_Mutex})
        if (!lock->is_open()) Log(lock->error() + "; the SMBus is used without excluding other programs");

    m.Found_PCI = Run_PCI_Stage([this](std::string_view line) { Log(line); });
    if (m.Found_PCI.SMBusAddress == 0) return;  // the not-found lines are in the log; the window stays idle
    Display_PCI_Info();
    const std::string host = "The SMBus host at 0x" + Hex_Str(m.Found_PCI.SMBusAddress, 4);
    host_stuck_ = Fault_Stretch(host + " stays busy: its cycles are ended after " +
                                    std::to_string(smbus::busy_bound.count()) + " ms and read as 0",
                                host + " answers again");
    Log(startup::log_read_smbus);
    run_chip_stage();
}

void TForm1::Display_PCI_Info()
{
    const PCI_Info& p = Monitor_Module().Found_PCI;
    Tick(0);
    set_text(lblVID, "0x" + Hex_Str(p.VendorID, 4));
    set_text(lblDID, "0x" + Hex_Str(p.DeviceID, 4));
    set_text(lblRev, "0x" + Hex_Str(p.Revision, 2));
    set_text(lblBus, "0x" + Hex_Str(p.Bus, 2));
    set_text(lblDev, "0x" + Hex_Str(p.Device, 2));
    set_text(lblFun, "0x" + Hex_Str(p.Func, 2));
    set_text(lblSMBA, "0x" + Hex_Str(p.SMBusAddress, 4));
    set_text(lblVIN, p.VendorName);
    set_text(lblDIN, p.DeviceName);
    Tick(1);
}

void TForm1::Display_SMBUS_Info()
{
    Monitor_State& m = Monitor_Module();
    Tick(2);
    set_text(lblCVID, "0x" + Hex_Unpadded(m.Found_Chip.VendorID));
    set_text(lblCVIN, m.Found_Chip.VendorName);
    set_text(lclCDID, "0x" + Hex_Unpadded(m.Found_Chip.ChipID));
    set_text(lblCDIN, m.Found_Chip.ChipName);
    Tick(3);
    m.SMBus_Mutex.release();
    Timer2->start();
    Log(startup::log_start_program);
    PageControl1->setCurrentWidget(TabSheet1);
}

// One bus sequence under the SMBus lock. False when it did not run to its
// end: another program kept the lock past the bound, or the window is
// closing, when the chip is put back in bank 0, the lock let go and the
// window closed.
bool TForm1::on_the_bus(const std::function<void()>& sequence)
{
    Monitor_State& m = Monitor_Module();
    busy_ = true;
    if (m.SMBus_Mutex.wait(options_.lock_wait) == Lock_Wait::Timed_Out) {
        lock_busy(true);
        busy_ = false;
        if (close_requested_) close();
        return false;
    }
    lock_busy(false);
    const std::uint64_t timeouts = SMBus_Timeouts();
    if (!close_requested_) sequence();
    if (close_requested_) {
        // The sequence stopped at a cycle boundary.
        SMBus_Stop_Sequence(false);
        Select_Bank(m.Found_PCI.SMBusAddress, winbond::chip_address, 0);
        m.SMBus_Mutex.release();
        busy_ = false;
        close();
        return false;
    }
    m.SMBus_Mutex.release();
    busy_ = false;
    bus_faults_after(timeouts);
    return true;
}

// The sensor-chip stage. When another program keeps the lock past the
// bound, the stage waits for a later tick instead.
void TForm1::run_chip_stage()
{
    Monitor_State& m = Monitor_Module();
    const bool ran = on_the_bus([&] {
        const Chip_Info chip = Get_Chip_Info(m.Found_PCI.SMBusAddress, winbond::chip_address);
        if (close_requested_) return;
        m.Found_Chip = chip;
        chip_stage_done_ = true;
        Display_SMBUS_Info();  // lets go of the lock itself, once the chip is shown
    });
    if (!ran && !closed_ && !close_requested_ && !Timer2->isActive()) Timer2->start();
}

void TForm1::Timer2Timer()
{
    // A tick that falls due inside a bus wait of the readout (or the chip
    // stage) must not start another one within it.
    if (busy_ || closed_) return;
    if (!chip_stage_done_) {
        run_chip_stage();
        return;
    }
    Monitor_State& m = Monitor_Module();
    Packet_Data packet;
    if (!on_the_bus([&] { packet = Get_Packet_Data(m.Found_PCI.SMBusAddress, winbond::chip_address); })) return;
    m.Last_Packet = packet;

    QLabel* const labels[] = {lblT1, lblT2, lblT3, lblT4, lblT5, lblT6, lblT7, lblVBAT, lbl5VSB,
                              lbltCPU, lblt02, lblt03, lblt04, lblt05, lblf1, lblf2, lblf3};
    for (std::size_t i = 0; i < packet_fields.size(); ++i) set_text(labels[i], m.Last_Packet.*packet_fields[i].member);
    PageControl1->setEnabled(true);
    Tick(4);
}

void TForm1::lock_busy(bool busy)
{
    if (const std::string line = lock_held_.update(busy); !line.empty()) Log(line);
}

void TForm1::bus_faults_after(std::uint64_t timeouts_before)
{
    if (const std::string line = host_stuck_.update(SMBus_Timeouts() != timeouts_before); !line.empty()) Log(line);
    if (const std::string fault = Take_Port_Fault(); !fault.empty()) Log(fault);
}

void TForm1::Action1Execute() { close(); }

void TForm1::FormClose()
{
    Timer2->stop();
    Monitor_Module().SMBus_Mutex.close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        // Inside a bus wait: let the sequence end at the next cycle boundary;
        // it closes the window when it has put the bus back in order.
        close_requested_ = true;
        SMBus_Stop_Sequence(true);
        event->ignore();
        return;
    }
    if (!closed_) FormClose();
    closed_ = true;
    event->accept();
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) Refresh_Decimal_Separator();
    QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent* event)
{
    if (!centred_) {
        if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
        centred_ = true;
    }
    QWidget::showEvent(event);
}
