// The pages' controls at the place, size, font and colour the window has
// always had, named as their object names; and what each shows.
#include "ui/Tabs.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShowEvent>

#include <utility>

#include "common/MyUtils.h"
#include "ui/Pictures.h"
#include "ui/Style.h"

namespace {

// Stands in each value label from its making until set_text first replaces it.
constexpr const char* unfilled = "?????";

// The group with the place of its picture, which its page draws when it is
// first shown (draw_group_icon).
QGroupBox* group(QWidget* parent, const char* name, const char* title, QRect where, QColor caption, QPoint icon_at = {8, 16})
{
    auto* g = new QGroupBox(QString::fromUtf8(title), parent);
    g->setObjectName(name);
    g->setGeometry(where);
    QPalette p = g->palette();
    p.setColor(QPalette::WindowText, caption);
    g->setPalette(p);
    auto* picture = new QLabel(g);
    picture->setObjectName(QString(name) + "Icon");
    picture->setGeometry(icon_at.x(), icon_at.y(), 48, 48);
    return g;
}

// The group's picture, in the place group() made for it.
void draw_group_icon(QGroupBox* box, const QPixmap& picture)
{
    if (auto* icon = box->findChild<QLabel*>(box->objectName() + "Icon")) icon->setPixmap(picture);
}

// Labels show the system's window-text colour, not their group's caption
// colour; greyed as the system greys text once they are disabled (values
// that could not be read for a while).
void plain_text_colour(QWidget* w)
{
    QPalette p = w->palette();
    // Read from the application, since the widget's own palette already carries the group's
    // caption colour. All three colour groups are set, so that a disabled label takes the system's
    // grey and not the caption's colour.
    const QPalette& system = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::WindowText, system.color(group, QPalette::WindowText));
    w->setPalette(p);
}

// Here right is the edge the text ends at, not its start: with 129 the label covers 39 to 128, and
// the values beside it begin at 136.
QLabel* caption(QWidget* parent, const char* text, int right, int y)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setFont(UI_Font(tahoma_family));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setGeometry(right - 90, y, 90, 14);
    plain_text_colour(l);
    return l;
}

// align gives the horizontal side only; the top alignment is added here, so that value and caption
// share a line when given the same y.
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

namespace {

// Leaves the label alone when the text is the same, so a refresh that reads equal values repaints
// nothing here.
void set_text(QLabel* label, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    if (label->text() != t) label->setText(t);
}

}  // namespace

Main_Tab::Main_Tab(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet1");
    // The form's font from the start, as the page will have it on the form:
    // its groups measure their captions as they are made, and would load
    // the application's default font only for that.
    setFont(UI_Font(sans_family));
    auto menu_on = [this](QWidget* w) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& at) { emit menu_requested(w->mapToGlobal(at)); });
    };
    menu_on(this);

    // "Main": the controller, the chip, the progress.
    GroupBox5 = group(this, "GroupBox5", " PCI ", {8, 0, 409, 113}, QColor(128, 64, 64));
    menu_on(GroupBox5);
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

    GroupBox1 = group(this, "GroupBox1", " Sensor ", {8, 120, 209, 97}, QColor(255, 0, 255));
    menu_on(GroupBox1);
    caption(GroupBox1, "Vendor name :", 129, 16);
    caption(GroupBox1, "Chip name :", 129, 32);
    caption(GroupBox1, "Vendor ID :", 129, 48);
    caption(GroupBox1, "Device ID :", 129, 64);
    lblCVIN = value(GroupBox1, "lblCVIN", 136, 16, 68);
    lblCDIN = value(GroupBox1, "lblCDIN", 136, 32, 68);
    lblCVID = value(GroupBox1, "lblCVID", 136, 48, 68);
    lclCDID = value(GroupBox1, "lclCDID", 136, 64, 68);

    GroupBox6 = group(this, "GroupBox6", " Progress ", {224, 120, 193, 97}, QColor(128, 128, 64));
    menu_on(GroupBox6);
    Cklb1 = new Check_List({"Scan PCI", "Get Chipset data", "Scan SMBUS", "Get info SMBUS chip", "Read data"}, GroupBox6);
    Cklb1->setObjectName("Cklb1");
    Cklb1->setGeometry(64, 16, 121, 73);
    Cklb1->setFont(UI_Font(sans_family));
    // Right-to-left reading only where the system's language reads so.
    if (QLocale::system().textDirection() == Qt::RightToLeft) Cklb1->setLayoutDirection(Qt::RightToLeft);
    Cklb1->setEnabled(false);
}

// item must be 0 to 4: the list gives a null item for any other row, and the result is used
// unchecked. Ticking a row twice changes nothing.
void Main_Tab::tick(int item) { Cklb1->item(item)->setCheckState(Qt::Checked); }

void Check_Item::setCheckState(Qt::CheckState state)
{
    if (std::exchange(state_, state) != state) list_->update();
}

Check_List::Check_List(const QStringList& rows, QWidget* parent) : QWidget(parent)
{
    for (const QString& text : rows) items_.push_back(Check_Item(this, text));
}

// No background of its own: the group's shows through. Greyed out never,
// since the list is disabled only so that nobody can tick it.
void Check_List::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.setFont(font());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    constexpr int row_height = 13;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QRect row(0, static_cast<int>(i) * row_height, width(), row_height);
        const QRect box(rtl ? row.right() - 12 : row.left() + 1, row.top() + 1, 11, 11);
        g.setRenderHint(QPainter::Antialiasing, false);
        g.setPen(QColor(128, 128, 128));
        g.setBrush(Qt::white);
        g.drawRect(box.adjusted(0, 0, -1, -1));
        if (items_[i].checkState() == Qt::Checked) {
            g.setPen(QPen(Qt::black, 1.6));
            g.setRenderHint(QPainter::Antialiasing);
            const QPointF tick[] = {{box.left() + 2.5, box.top() + 5.5}, {box.left() + 4.5, box.top() + 7.5},
                                    {box.left() + 8.5, box.top() + 2.5}};
            g.drawPolyline(tick, 3);
        }
        g.setPen(Qt::black);
        const QRect text = rtl ? row.adjusted(0, 0, -16, 0) : row.adjusted(16, 0, 0, 0);
        g.drawText(text, static_cast<int>(Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft)), items_[i].text());
    }
}

void Main_Tab::show_pci(const PCI_Info& p)
{
    set_text(lblVID, "0x" + Hex_Str(p.VendorID, 4));
    set_text(lblDID, "0x" + Hex_Str(p.DeviceID, 4));
    set_text(lblRev, "0x" + Hex_Str(p.Revision, 2));
    set_text(lblBus, "0x" + Hex_Str(p.Bus, 2));
    set_text(lblDev, "0x" + Hex_Str(p.Device, 2));
    set_text(lblFun, "0x" + Hex_Str(p.Func, 2));
    set_text(lblSMBA, "0x" + Hex_Str(p.SMBusAddress, 4));
    set_text(lblVIN, p.VendorName);
    set_text(lblDIN, p.DeviceName);
}

void Main_Tab::show_chip(const Chip_Info& c)
{
    set_text(lblCVID, "0x" + Hex_Unpadded(c.VendorID));
    set_text(lblCVIN, c.VendorName);
    set_text(lclCDID, "0x" + Hex_Unpadded(c.ChipID));
    set_text(lblCDIN, c.ChipName);
    chip_name_ = c.ChipName;
    if (pictures_drawn_) draw_group_icon(GroupBox1, pictures::Sensor_Icon(chip_name_));
}

void Main_Tab::draw_pictures()
{
    if (std::exchange(pictures_drawn_, true)) return;
    draw_group_icon(GroupBox5, pictures::Group_Icon(pictures::Group::PCI));
    draw_group_icon(GroupBox1, pictures::Sensor_Icon(chip_name_));
    draw_group_icon(GroupBox6, pictures::Group_Icon(pictures::Group::Progress));
}

void Main_Tab::showEvent(QShowEvent* event)
{
    draw_pictures();
    QWidget::showEvent(event);
}

Monitor_Tab::Monitor_Tab(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet4");
    // The form's font from the start, as the page will have it on the form:
    // its groups measure their captions as they are made, and would load
    // the application's default font only for that.
    setFont(UI_Font(sans_family));
    // "Monitor": the readout.
    GroupBox3 = group(this, "GroupBox3", " Temperature ", {8, 8, 201, 113}, QColor(0, 128, 128));
    GroupBox2 = group(this, "GroupBox2", " Fan ", {8, 128, 201, 81}, QColor(0, 0, 255), {8, 20});
    GroupBox4 = group(this, "GroupBox4", " Voltage ", {216, 8, 201, 201}, QColor(255, 0, 0));
    const int y_in_group[] = {16, 32, 48, 64, 80, 96, 112, 128, 144, 24, 40, 56, 72, 88, 24, 40, 56};
    for (std::size_t i = 0; i < packet_fields.size(); ++i) {
        QGroupBox* g = i < 9 ? GroupBox4 : i < 14 ? GroupBox3 : GroupBox2;
        caption(g, packet_fields[i].caption, 121, y_in_group[i]);
        labels[i] = value(g, packet_fields[i].label, 169 - 62, y_in_group[i], 62, Qt::AlignRight);
        place_[i] = labels[i]->geometry();
    }
}

void Monitor_Tab::draw_pictures()
{
    if (std::exchange(pictures_drawn_, true)) return;
    draw_group_icon(GroupBox3, pictures::Group_Icon(pictures::Group::Temperature));
    draw_group_icon(GroupBox2, pictures::Group_Icon(pictures::Group::Fan));
    draw_group_icon(GroupBox4, pictures::Group_Icon(pictures::Group::Voltage));
}

void Monitor_Tab::showEvent(QShowEvent* event)
{
    draw_pictures();
    QWidget::showEvent(event);
}

void Monitor_Tab::show_packet(const Packet_Data& p)
{
    for (std::size_t i = 0; i < packet_fields.size(); ++i) {
        // Each field is read through its pointer to member, so the label and the value come from
        // the same entry. The fit must follow, since it measures the new text.
        set_text(labels[i], p.*packet_fields[i].member);
        fit_alarm(i);
    }
}

// A value's place spans its caption's end: in alarm, the red face behind it
// is only as wide as its text, right-aligned where the value stands.
void Monitor_Tab::fit_alarm(std::size_t f)
{
    // Starts from the full place and not from the present geometry; otherwise a label once
    // narrowed could never grow for a longer text or when the alarm ends.
    QRect r = place_[f];
    if (alarm_[f]) {
        const int width = std::min(r.width(), labels[f]->fontMetrics().horizontalAdvance(labels[f]->text()) + 4);
        // right() is the last pixel inside, hence the + 1: in a place from 107 to 168, a width of
        // 30 gives 139 to 168, with the right edge unmoved.
        r.setLeft(r.right() + 1 - width);
    }
    if (labels[f]->geometry() != r) labels[f]->setGeometry(r);
}

namespace {
const char* const unknown_chip_hint = "The device at 0x2D is not a chip Korvex knows: this value may be no reading at all";

// Works both ways: switched off, it brings back the upright face and the zero margin.
void slant(QLabel* label, bool on)
{
    QFont f = label->font();
    f.setItalic(on);
    label->setFont(f);
    // A slanted glyph leans past its advance: room for it at the right edge,
    // where the right-aligned values would lose their last pixels.
    label->setContentsMargins(0, 0, on ? 2 : 0, 0);
}
}  // namespace

// Calling it with false undoes the slant and empties the tooltips, so it can follow a change from
// an unknown chip to a known one.
void Main_Tab::mark_unknown_chip(bool unknown)
{
    for (QLabel* label : {lblCVID, lblCVIN, lclCDID, lblCDIN}) {
        slant(label, unknown);
        label->setToolTip(unknown ? "The device at 0x2D is not a chip Korvex knows: its values may be no readings at all" : "");
    }
}

// Rebuilds the whole tooltip from the stored state, one part to a line, so it must be called after
// any change to unknown_chip_, alarm_, limits_hint_ or old_hint_. With no part to tell, the
// tooltip is emptied.
void Monitor_Tab::hint(std::size_t f)
{
    QStringList parts;
    if (unknown_chip_) parts << unknown_chip_hint;
    if (alarm_[f]) parts << "In alarm: out of its limits";
    if (!limits_hint_[f].isEmpty()) parts << "Limits: " + limits_hint_[f];
    if (!old_hint_.isEmpty()) parts << old_hint_;
    labels[f]->setToolTip(parts.join('\n'));
}

void Monitor_Tab::show_old(bool old, const QString& read_at)
{
    // Without a time of reading the text stays empty, though the labels are still greyed. It is
    // set before the loop because hint() reads it.
    old_hint_ = old && !read_at.isEmpty() ? "Last reading at " + read_at : QString();
    for (std::size_t f = 0; f < labels.size(); ++f) {
        labels[f]->setEnabled(!old);  // greyed, as the style draws a disabled text
        hint(f);
    }
}

void Monitor_Tab::mark_unknown_chip(bool unknown)
{
    // Stored before the loop, since hint() reads the flag for each label.
    unknown_chip_ = unknown;
    for (std::size_t f = 0; f < labels.size(); ++f) {
        slant(labels[f], unknown);
        hint(f);
    }
}

namespace {
// White on a dark red: apart from the black of a reading, the grey of an old
// one and the groups' own teal, blue and red captions. An old value (the
// label disabled) is drawn grey on the group's face, alarm or not.
const QColor alarm_text(255, 255, 255);
const QColor alarm_face(176, 0, 0);

void alarm_colour(QLabel* label, bool on)
{
    // Going back to the system's colours first means that an ended alarm needs no step of its own
    // for the text.
    plain_text_colour(label);
    QPalette p = label->palette();
    // Disabled is left out on purpose of the alarm colours: a greyed old value then keeps the
    // system's grey text and plain face even while its alarm lasts.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        if (on) p.setColor(group, QPalette::WindowText, alarm_text);
        p.setColor(group, QPalette::Window, on ? alarm_face : QApplication::palette().color(group, QPalette::Window));
    }
    label->setPalette(p);
    // A label does not paint its background by default; without this the red face would not
    // appear.
    label->setAutoFillBackground(on);
}
}  // namespace

// Both arrays are indexed like packet_fields. The palette is touched only where an alarm begins or
// ends, so the comparison must come before the new state is stored; fit_alarm and hint come after,
// as they read what was stored.
void Monitor_Tab::show_limits(const std::array<bool, 17>& alarm, const std::array<QString, 17>& limits)
{
    for (std::size_t f = 0; f < labels.size(); ++f) {
        if (alarm[f] != alarm_[f]) alarm_colour(labels[f], alarm[f]);
        alarm_[f] = alarm[f];
        limits_hint_[f] = limits[f];
        fit_alarm(f);
        hint(f);
    }
}

Debug_Tab::Debug_Tab(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet3");
    // The form's font from the start, as the page will have it on the form.
    setFont(UI_Font(sans_family));
    // "Debug": the log.
    // A text edit lays its document out in the application's font as it is
    // made, before it takes the one it is given: made under the form's,
    // it loads no font the form never shows. The form makes this page
    // first, while it has few widgets for the change to reach.
    const QFont application = QApplication::font();
    QApplication::setFont(font());
    DebugPrint = new QPlainTextEdit(this);
    QApplication::setFont(application);
    DebugPrint->setObjectName("DebugPrint");
    DebugPrint->setGeometry(0, 0, 424, 137);
    DebugPrint->setFont(UI_Font(sans_family));
    DebugPrint->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DebugPrint->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette log = DebugPrint->palette();
    log.setColor(QPalette::Text, Qt::black);
    DebugPrint->setPalette(log);
}

// The length is passed along because a string_view need not end in a null character. The bytes are
// read as UTF-8, and each call adds a paragraph of its own.
void Debug_Tab::log(std::string_view line)
{
    DebugPrint->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}
