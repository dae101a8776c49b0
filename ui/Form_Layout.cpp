// The form itself: the strips, the tool bar and the pages, at the place,
// size, font and colour the window has always had, named as their object
// names. What is on the pages is theirs (Tabs.cpp).
#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <QLabel>

#include <utility>

#include "ui/Monitor.h"
#include "ui/Tabs.h"
#include "ui/Pictures.h"
#include "ui/Style.h"

void TForm1::build()
{
    setObjectName("Form1");
    setWindowTitle("Korvex Monitor v.1.10");
    // The sizes a title bar and a task bar take now; the rest once the
    // window is shown (draw_hidden_pictures).
    setWindowIcon(pictures::Window_Icon({16, 32}));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(472, 312);
    setFont(UI_Font(sans_family));
    setAutoFillBackground(true);
    // The Debug page first: see Debug_Tab.
    debug_tab_ = new Debug_Tab;

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    const std::pair<const char*, int> items[] = {{"File", 0}, {"Monitor", 1}, {"Setup", 2}, {"Default", 1}, {"Help", 4}};
    // The menu's pictures are drawn once the window is shown: nobody can
    // open it before (draw_hidden_pictures).
    for (const auto& [text, picture] : items) PopupMenu1->addAction(text)->setData(picture);
    PopupMenu1->addSeparator();
    QAction* exit1 = PopupMenu1->addAction("Exit_program");
    exit1->setData(5);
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
    main_tab_ = new Main_Tab;
    monitor_tab_ = new Monitor_Tab;
    auto* setup = new QWidget;
    setup->setObjectName("TabSheet2");
    PageControl1->addTab(main_tab_, "Main");
    PageControl1->addTab(monitor_tab_, "Monitor");
    PageControl1->addTab(setup, "Setup");
    PageControl1->addTab(debug_tab_, "Debug");
    connect(main_tab_, &Main_Tab::menu_requested, this, [this](QPoint at) { PopupMenu1->popup(at); });
    // The form's names for its pages and their controls.
    TabSheet1 = main_tab_;
    TabSheet4 = monitor_tab_;
    TabSheet2 = setup;
    TabSheet3 = debug_tab_;
    GroupBox5 = main_tab_->GroupBox5;
    GroupBox1 = main_tab_->GroupBox1;
    GroupBox6 = main_tab_->GroupBox6;
    Cklb1 = main_tab_->Cklb1;
    lblVID = main_tab_->lblVID, lblDID = main_tab_->lblDID, lblRev = main_tab_->lblRev, lblDev = main_tab_->lblDev;
    lblSMBA = main_tab_->lblSMBA, lblVIN = main_tab_->lblVIN, lblDIN = main_tab_->lblDIN, lblBus = main_tab_->lblBus;
    lblFun = main_tab_->lblFun, lblCVIN = main_tab_->lblCVIN, lblCDIN = main_tab_->lblCDIN, lblCVID = main_tab_->lblCVID;
    lclCDID = main_tab_->lclCDID;
    GroupBox3 = monitor_tab_->GroupBox3;
    GroupBox2 = monitor_tab_->GroupBox2;
    GroupBox4 = monitor_tab_->GroupBox4;
    QLabel** labels[] = {&lblT1, &lblT2, &lblT3, &lblT4, &lblT5, &lblT6, &lblT7, &lblVBAT, &lbl5VSB,
                         &lbltCPU, &lblt02, &lblt03, &lblt04, &lblt05, &lblf1, &lblf2, &lblf3};
    for (std::size_t i = 0; i < packet_fields.size(); ++i) *labels[i] = monitor_tab_->labels[i];
    DebugPrint = debug_tab_->DebugPrint;

    PageControl1->setCurrentWidget(TabSheet4);
    PageControl1->setEnabled(false);

    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(static_cast<int>(options_.refresh.count()));
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
}

// What the first show does not show: the menu's pictures, the groups of
// the page not shown (each page draws its own when it is first shown) and
// the larger window icons. Drawn once, after the window's first paint;
// nobody sees them made.
void TForm1::draw_hidden_pictures()
{
    if (std::exchange(hidden_pictures_drawn_, true)) return;
    main_tab_->draw_pictures();
    monitor_tab_->draw_pictures();
    for (QAction* a : PopupMenu1->actions())
        if (!a->isSeparator()) a->setIcon(QIcon(pictures::Image_List(a->data().toInt())));
    setWindowIcon(pictures::Window_Icon({48, 64, 128}, windowIcon()));
}
