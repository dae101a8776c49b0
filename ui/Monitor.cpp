#include "ui/Monitor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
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
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <cctype>

#include "common/Conversions.h"
#include "common/MyUtils.h"
#include "common/Readout.h"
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

// "5 s", or "300 ms" for a bound under a second.
std::string duration_text(std::chrono::milliseconds ms)
{
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s" : std::to_string(ms.count()) + " ms";
}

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
    picture->setObjectName(QString(name) + "Icon");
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
            const QPointF tick[] = {a, b, c};
            g->drawPolyline(tick, 3);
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
    // Which family a font of that name resolves to tells whether it is there.
    const auto present = [](const char* family) { return QFontInfo(QFont(family)).family() == family; };
    const std::pair<const char*, const char*> wanted[] = {
        {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
        {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf"},
    };
    for (const auto& [family, file] : wanted)
        if (!present(family) && QFile::exists(file)) QFontDatabase::addApplicationFont(file);
    substitute_fonts = !present("Tahoma") || !present("MS Sans Serif");
}

TForm1::TForm1(Monitor_Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      client_(options_.launch),
      separator_(Read_Decimal_Separator()),
      lock_held_("", ""),
      host_stuck_("", "")
{
    Form1 = this;
    build();
    connect(&client_, &Bus_Client::replied, this, &TForm1::on_reply);
    connect(&client_, &Bus_Client::ended, this, [this] {
        reply_timer_->stop();
        helper_lost("The bus helper ended: the values keep their last reading, and it is started again within " +
                    duration_text(options_.restart_every));
    });
    reply_timer_ = new QTimer(this);
    reply_timer_->setSingleShot(true);
    connect(reply_timer_, &QTimer::timeout, this, [this] {
        client_.kill();
        helper_lost("The bus helper gave no answer within " + duration_text(options_.reply_bound) +
                    ": it was stopped and is started again within " + duration_text(options_.restart_every));
    });
    FormCreate();
}

TForm1::~TForm1()
{
    client_.stop(options_.close_bound);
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
    left->setFrameStyle(static_cast<int>(QFrame::Panel) | QFrame::Raised);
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
        packet_labels_[i] = *labels[i];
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
    // The helper opens the two named locks, walks the configuration space
    // and identifies the chip; the window waits for its answer before it is
    // first shown, as the start-up always ran inside the window's creation.
    std::string why;
    if (!client_.launch(why)) {
        refusal_ = {3, why};
        return;
    }
    last_launch_ = std::chrono::steady_clock::now();
    // A helper that refuses says so before it reads anything and ends: its
    // refusal is read even when the request found the pipe closed.
    client_.send(proto::Request_Kind::Start);
    proto::Reply reply;
    switch (client_.wait_for_reply(options_.startup_bound, options_.interrupt_fd, reply)) {
    case Bus_Client::Wait::Reply:
        if (reply.reply == "refused") {
            refusal_ = {reply.status != 0 ? reply.status : 3, reply.error};
            client_.stop(options_.close_bound);
            return;
        }
        on_reply(reply);
        return;
    case Bus_Client::Wait::Timed_Out:
        client_.kill();
        helper_lost("The bus helper gave no answer within " + duration_text(options_.startup_bound) +
                    ": it was stopped and is started again within " + duration_text(options_.restart_every));
        Timer2->start();  // a later tick starts it again
        return;
    case Bus_Client::Wait::Ended:
        refusal_ = {3, "the bus helper ended before it answered; run korvex-cli --serve by hand to see why"};
        return;
    case Bus_Client::Wait::Interrupted:
        interrupted_ = true;
        client_.stop(options_.close_bound);
        return;
    }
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
    if (auto* icon = GroupBox1->findChild<QLabel*>("GroupBox1Icon")) icon->setPixmap(pictures::Sensor_Icon(m.Found_Chip.ChipName));
    Tick(3);
    Timer2->start();
    Log(startup::log_start_program);
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::ask(proto::Request_Kind kind)
{
    const auto sent = client_.send(kind);
    if (sent) reply_timer_->start(static_cast<int>(options_.reply_bound.count()));
}

void TForm1::on_reply(const proto::Reply& r)
{
    reply_timer_->stop();
    if (r.reply == "error" || r.reply == "refused") return;  // nothing to show; the next tick asks again
    if (helper_down_) {
        helper_down_ = false;
        Log("The bus helper answers again");
    }
    if (r.reply == "start") on_start_reply(r);
    else if (r.reply == "chip") on_chip_outcome(r);
    else if (r.reply == "readout") on_readout_reply(r);
}

void TForm1::on_start_reply(const proto::Reply& r)
{
    helper_started_ = true;
    if (!started_) {
        // The first start: its log lines and the controller are shown once.
        started_ = true;
        for (const std::string& line : r.log) Log(line);
        Monitor_State& m = Monitor_Module();
        m.Found_PCI = r.pci.value_or(PCI_Info{});
        lock_path_ = r.smbus_lock;
        if (m.Found_PCI.SMBusAddress == 0) {
            // The not-found lines are in the log; the window stays idle and
            // needs no helper.
            client_.stop(options_.close_bound);
            return;
        }
        Display_PCI_Info();
        lock_held_ = Fault_Stretch("Another program holds the SMBus lock " + lock_path_ + ": the readout waits until it is free",
                                   "The SMBus lock is free again");
        const std::string host = "The SMBus host at 0x" + Hex_Str(m.Found_PCI.SMBusAddress, 4);
        host_stuck_ = Fault_Stretch(host + " stays busy: its cycles are ended after 200 ms and read as 0",
                                    host + " answers again");
    }
    on_chip_outcome(r);
}

// The sensor-chip stage's outcome. When another program kept the lock
// past the bound, the stage waits for a later tick instead.
void TForm1::on_chip_outcome(const proto::Reply& r)
{
    bus_faults(r.bus);
    if (r.chip) {
        helper_chip_ready_ = true;
        if (!chip_stage_done_) {
            Monitor_Module().Found_Chip = *r.chip;
            chip_stage_done_ = true;
            Display_SMBUS_Info();
        }
    } else if (!closed_ && !Timer2->isActive()) {
        Timer2->start();
    }
}

// After this many refreshes in a row that could not read the bus, the
// values shown are old, and the window says so.
constexpr int old_after_refreshes = 3;

void TForm1::show_values_old(bool old)
{
    const QString hint = old && !last_read_at_.isEmpty() ? "Last reading at " + last_read_at_ : QString();
    for (QLabel* label : packet_labels_) {
        label->setEnabled(!old);  // greyed, as the style draws a disabled text
        label->setToolTip(hint);
    }
}

void TForm1::on_readout_reply(const proto::Reply& r)
{
    // What the helper's source says once (a count that more than one fits, a
    // driver that let go of the chip): once in this window too, across helpers.
    for (const std::string& line : r.log)
        if (source_said_.insert(line).second) Log(line);
    bus_faults(r.bus);
    if (!r.readout) {
        // The lock was held or could not be had, or the ports were left:
        // the values stay, and after a few refreshes they show as old.
        if (!r.bus.stopped && ++unread_ == old_after_refreshes) show_values_old(true);
        return;
    }
    if (unread_ >= old_after_refreshes) show_values_old(false);
    unread_ = 0;
    last_read_at_ = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    Monitor_State& m = Monitor_Module();
    // The helper sends what it read; the texts are made here, in this
    // window's locale, by the console tool's own function.
    m.Last_Packet = Packet_Texts(*r.readout, separator_);
    // A device a kernel driver drives is left alone by the helper: its values
    // are absent ("n.p.").
    for (const std::uint8_t a : r.bus.claimed)
        if (claimed_said_.insert(a).second) Log(Sentence(Kernel_Client_Line(a)));
    // Devices that do not acknowledge read as zeros: said once when the set
    // changes, as the console tool says it. A stuck host tells nothing.
    if (!r.bus.host_stuck && r.bus.no_answer != silent_) {
        Log(r.bus.no_answer.empty() ? std::string("The SMBus devices answer again") : Sentence(Silent_Devices_Line(r.bus.no_answer)));
        silent_ = r.bus.no_answer;
    }
    // Cycles that failed or lost the bus: said once per change, likewise.
    if (r.bus.bus_fault != bus_fault_) {
        Log(r.bus.bus_fault.empty() ? std::string("The SMBus cycles complete again") : Sentence(Bus_Fault_Line(r.bus.bus_fault)));
        bus_fault_ = r.bus.bus_fault;
    }
    for (std::size_t i = 0; i < packet_fields.size(); ++i) set_text(packet_labels_[i], m.Last_Packet.*packet_fields[i].member);
    PageControl1->setEnabled(true);
    Tick(4);
}

void TForm1::Timer2Timer()
{
    // A tick that falls due while the helper works on a request must not
    // start another one beside it.
    if (closed_ || client_.waiting()) return;
    if (!client_.running()) {
        start_helper_again();
        return;
    }
    if (!helper_started_) ask(proto::Request_Kind::Start);
    else if (!helper_chip_ready_) ask(proto::Request_Kind::Chip);
    else ask(proto::Request_Kind::Readout);
}

void TForm1::start_helper_again()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_launch_ < options_.restart_every) return;
    last_launch_ = now;
    helper_started_ = false;
    helper_chip_ready_ = false;
    std::string why;
    if (!client_.launch(why)) {
        helper_lost("The bus helper cannot be started: " + why);
        return;
    }
    ask(proto::Request_Kind::Start);
}

void TForm1::helper_lost(const std::string& line)
{
    helper_started_ = false;
    helper_chip_ready_ = false;
    if (!helper_down_) Log(line);
    helper_down_ = true;
}

void TForm1::bus_faults(const proto::Bus_Outcome& b)
{
    if (b.stopped) return;
    // The helper does not use the bus without its lock: said once, and once
    // more when the lock can be had again.
    if (b.lock_refused != lock_refused_) {
        Log(b.lock_refused.empty() ? std::string("The SMBus lock can be had again")
                                   : "The SMBus lock cannot be had, so the bus is not used: " + b.lock_refused +
                                         "; the values keep their last reading");
        lock_refused_ = b.lock_refused;
    }
    if (!b.lock_refused.empty()) return;
    // A kernel driver took the controller: the helper leaves its ports for good.
    if (!b.driver_bound.empty()) {
        if (b.driver_bound != driver_bound_) Log(b.driver_bound);
        driver_bound_ = b.driver_bound;
        return;
    }
    if (const std::string line = lock_held_.update(b.lock_held); !line.empty()) Log(line);
    if (b.lock_held) return;
    if (const std::string line = host_stuck_.update(b.host_stuck); !line.empty()) Log(line);
    if (!b.port_fault.empty()) Log(b.port_fault);
}

void TForm1::Action1Execute() { close(); }

// The helper ends a readout under way at its next cycle boundary, puts the
// chip back in bank 0 and lets go of the lock; the window waits for it.
void TForm1::FormClose()
{
    Timer2->stop();
    reply_timer_->stop();
    client_.stop(options_.close_bound);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!closed_) {
        closed_ = true;  // a second close request finds everything done
        FormClose();
    }
    event->accept();
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) separator_ = Read_Decimal_Separator();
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

QString Dialog_Text(const std::string& line)
{
    QString html;
    const QStringList words = QString::fromStdString(line).split(' ');
    for (int i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        if (i > 0) html += ' ';
        // Qt may break a line after a hyphen or a slash; inside <nobr> it does not.
        const bool whole = w.startsWith('-') || w.contains('/');
        html += whole ? "<nobr>" + w.toHtmlEscaped() + "</nobr>" : w.toHtmlEscaped();
    }
    return html;
}
