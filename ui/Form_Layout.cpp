// The form itself: every control at the place, size, font and colour the
// window has always had, named as its object name.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "ui/Monitor.h"
#include "ui/Pictures.h"
#include "ui/Style.h"

namespace {

constexpr const char* unfilled = "?????";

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
    l->setFont(UI_Font(tahoma_family));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setGeometry(right - 90, y, 90, 14);
    plain_text_colour(l);
    return l;
}

QLabel* value(QWidget* parent, const char* name, int x, int y, int width, Qt::Alignment align = Qt::AlignLeft)
{
    auto* l = new QLabel(unfilled, parent);
    l->setObjectName(name);
    l->setFont(UI_Font(tahoma_family, true));
    l->setAlignment(align | Qt::AlignTop);
    l->setGeometry(x, y, width, 14);
    plain_text_colour(l);
    return l;
}

}  // namespace

void TForm1::build()
{
    setObjectName("Form1");
    setWindowTitle("Korvex Monitor v.1.10");
    setWindowIcon(pictures::Window_Icon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(472, 312);
    setFont(UI_Font(sans_family));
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
    Cklb1->setFont(UI_Font(sans_family));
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
    DebugPrint->setFont(UI_Font(sans_family));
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

