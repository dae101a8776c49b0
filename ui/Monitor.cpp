#include "ui/Monitor.h"

#include <algorithm>
#include <utility>

#include <QCloseEvent>
#include <QColor>
#include <QPalette>
#include <QToolTip>
#include <QScreen>
#include <QTabWidget>
#include <QTime>
#include <QTimer>

#include "common/Conversions.h"
#include "common/MyUtils.h"
#include "common/Readout.h"
#include "ui/Style.h"
#include "ui/Tabs.h"

TForm1* Form1 = nullptr;

Monitor_State& Monitor_Module()
{
    static Monitor_State state;
    return state;
}

namespace {

Helper_Bounds bounds_of(const Monitor_Options& o)
{
    return {o.startup_bound, o.reply_bound, o.restart_every, o.close_bound, o.now};
}

}  // namespace

TForm1::TForm1(Monitor_Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      helper_(options_.launch, bounds_of(options_)),
      separator_(Read_Decimal_Separator())
{
    Form1 = this;
    // The helper's start (its walk and the chip stage) runs while the
    // controls are built; FormCreate waits for its answer.
    helper_.begin_first_start();
    build();
    connect(&helper_, &Helper_Session::replied, this, &TForm1::on_reply);
    connect(&helper_, &Helper_Session::lost, this, [this](const std::string& line) { Log(line); });
    connect(&helper_, &Helper_Session::answers_again, this, [this] { Log("The bus helper answers again"); });
    FormCreate();
}

TForm1::~TForm1()
{
    if (Form1 == this) Form1 = nullptr;
}



void TForm1::FormCreate()
{
    QPalette hint = QToolTip::palette();
    hint.setColor(QPalette::ToolTipBase, QColor(255, 206, 157));
    hint.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hint);
    Set_Hint_Times(300, 5000);

    Log(startup::log_load_form);
    // The helper opens the two named locks, walks the configuration space
    // and identifies the chip; the window waits for its answer before it is
    // first shown, as the start-up always ran inside the window's creation.
    proto::Reply reply;
    std::string why;
    switch (helper_.first_start(options_.interrupt_fd, reply, why)) {
    case Helper_Session::First::Replied: return;  // shown as every reply is
    case Helper_Session::First::Refused: refusal_ = {reply.status != 0 ? reply.status : 3, why}; return;
    case Helper_Session::First::Cannot_Launch:
    case Helper_Session::First::Ended: refusal_ = {3, why}; return;
    case Helper_Session::First::Timed_Out: Timer2->start(); return;  // a later tick starts it again
    case Helper_Session::First::Interrupted: interrupted_ = true; return;
    }
}

// The log on "Debug": each line once, and once more when what it said is
// over, so that a fault that lasts does not fill it.
void TForm1::Log(std::string_view line) { debug_tab_->log(line); }

// What the helper's sequence met, told from its kind and values with the
// console tool's own words; said once, and once more when it is over. The
// devices' faults are said after a readout (as the console tool says them).
void TForm1::bus_faults(const proto::Bus_Outcome& b, bool readout)
{
    proto::Bus_Outcome told = b;
    if (!readout) {
        // The chip stage tells nothing new of the devices: as last said.
        told.no_answer = devices_said_.no_answer;
        told.bus_fault = devices_said_.bus_fault;
    } else if (Ran(b)) {
        devices_said_ = b;
    }
    for (const std::string& line : faults_.update(told)) Log(Sentence(line));
}

// What the helper's source says once (a count that more than one fits, a
// driver that let go of the chip): once in this window too, across helpers.
void TForm1::say_notes(const proto::Reply& r)
{
    for (const std::string& line : notes_.update(r.notes)) Log(Sentence(line));
}

void TForm1::Tick(int item) { main_tab_->tick(item); }


void TForm1::Display_PCI_Info()
{
    const PCI_Info& p = Monitor_Module().Found_PCI;
    Tick(0);
    main_tab_->show_pci(p);
    Tick(1);
}

void TForm1::Display_SMBUS_Info()
{
    Monitor_State& m = Monitor_Module();
    Tick(2);
    main_tab_->show_chip(m.Found_Chip);
    Tick(3);
    Timer2->start();
    Log(startup::log_start_program);
    PageControl1->setCurrentWidget(TabSheet1);
}


void TForm1::on_reply(const proto::Reply& r)
{
    if (r.reply == "error" || r.reply == "refused") return;  // nothing to show; the next tick asks again
    if (r.reply == "start") on_start_reply(r);
    else if (r.reply == "chip") on_chip_outcome(r);
    else if (r.reply == "readout") on_readout_reply(r);
}

void TForm1::on_start_reply(const proto::Reply& r)
{
    if (!started_) {
        // The first start: its log lines and the controller are shown once.
        started_ = true;
        if (r.isa_lock_refused) Log(Sentence(Lock_Refused_Line(*r.isa_lock_refused)));
        for (const std::string& line : r.log) Log(line);
        Monitor_State& m = Monitor_Module();
        m.Found_PCI = r.pci.value_or(PCI_Info{});
        lock_path_ = r.smbus_lock;
        if (m.Found_PCI.SMBusAddress == 0) {
            // The not-found lines are in the log; the window stays idle and
            // needs no helper.
            helper_.stop();
            return;
        }
        Display_PCI_Info();
    }
    on_chip_outcome(r);
}

// The sensor-chip stage's outcome. When another program kept the lock
// past the bound, the stage waits for a later tick instead.
void TForm1::on_chip_outcome(const proto::Reply& r)
{
    say_notes(r);
    bus_faults(r.bus, false);
    if (r.chip) {
        if (!chip_stage_done_) {
            Monitor_Module().Found_Chip = *r.chip;
            chip_stage_done_ = true;
            const bool unknown = std::any_of(r.notes.begin(), r.notes.end(),
                                             [](const Source_Note& n) { return n.kind == Source_Note::Kind::Unknown_Chip; });
            main_tab_->mark_unknown_chip(unknown);
            monitor_tab_->mark_unknown_chip(unknown);
            Display_SMBUS_Info();
        }
    } else if (!closed_ && !Timer2->isActive()) {
        Timer2->start();
    }
}

// After this many refreshes in a row that could not read the bus, the
// values shown are old, and the window says so.
constexpr int old_after_refreshes = 3;

void TForm1::show_values_old(bool old) { monitor_tab_->show_old(old, last_read_at_); }

void TForm1::on_readout_reply(const proto::Reply& r)
{
    say_notes(r);
    bus_faults(r.bus, true);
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
    monitor_tab_->show_packet(m.Last_Packet);
    const Packet_Limits limits = Limits_In_Force(*r.readout, options_.limits);
    for (const std::string& line : alarms_.update(limits, m.Last_Packet, separator_)) Log(Sentence(line));
    std::array<bool, 17> alarm{};
    std::array<QString, 17> hints;
    for (std::size_t f = 0; f < limits.size(); ++f) {
        // As the teller holds it: a reading not judged in this readout keeps its state.
        alarm[f] = alarms_.in_alarm(f);
        if (limits[f].known) {
            hints[f] = QString::fromStdString(Limits_Text(f, limits[f], separator_));
            if (limits[f].user && !hints[f].isEmpty()) hints[f] += " (the limits file's)";
        }
    }
    monitor_tab_->show_limits(alarm, hints);
    PageControl1->setEnabled(true);
    Tick(4);
}

void TForm1::Timer2Timer()
{
    if (!closed_) helper_.tick();
}




void TForm1::Action1Execute() { close(); }

// The helper ends a readout under way at its next cycle boundary, puts the
// chip back in bank 0 and lets go of the lock; the window waits for it.
void TForm1::FormClose()
{
    Timer2->stop();
    helper_.stop();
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

void TForm1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Once the first paint is done, the pictures nobody sees yet.
    if (!std::exchange(hidden_pictures_due_, true)) QTimer::singleShot(0, this, &TForm1::draw_hidden_pictures);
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
