/*
 * Paints the window's decorative pictures with QPainter at run time, so no image files have to be
 * loaded for them. The helpers in the unnamed namespace draw one motif each, sized from the
 * rectangle they are given, onto a painter the caller has set up. The public functions make a
 * transparent pixmap, turn on antialiasing and either call those helpers or draw directly; the
 * strip and the group icons share the thermometer, fan and bolt. Helpers leave their pen and brush
 * set on the painter, so a new one must set its own before drawing. Nothing is kept between calls,
 * but QPixmap needs the GUI application object to exist first.
 */
#include "ui/Pictures.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace pictures {
namespace {

// A new QPixmap has undefined content, so it is cleared here; the transparent fill also gives it
// the alpha channel that lets the window show through around the drawing.
QPixmap blank(int w, int h)
{
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// A small chip body with pins on two sides.
void chip(QPainter& g, QRectF r, const QColor& body, const QString& text)
{
    g.setPen(QPen(QColor(150, 150, 150), 1));
    const int pins = 5;
    for (int i = 0; i < pins; ++i) {
        // Dividing by pins - 1 puts the first and last pin 4 pixels in from the corners. For a
        // body 34 wide starting at 7, x runs 11, 17.5, 24, 30.5, 37. The pins reach 4 pixels above
        // and below r, so the caller has to leave that room.
        const double x = r.left() + 4 + i * (r.width() - 8) / (pins - 1);
        g.drawLine(QPointF(x, r.top() - 4), QPointF(x, r.top()));
        g.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 4));
    }
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, body.lighter(140));
    fill.setColorAt(1, body.darker(130));
    g.setPen(QPen(body.darker(200), 1));
    g.setBrush(fill);
    g.drawRoundedRect(r, 2, 2);
    g.setPen(QColor(230, 230, 230));
    QFont f("Sans Serif");
    // The size is cut to a whole number: a body 24 high gives 8. Qt wants a pixel size above zero,
    // so r must be at least 3 high.
    f.setPixelSize(static_cast<int>(r.height() * 0.36));
    f.setBold(true);
    g.setFont(f);
    g.drawText(r, Qt::AlignCenter, text);
}

void thermometer(QPainter& g, QRectF r, const QColor& liquid)
{
    const double cx = r.center().x();
    // The other widths follow from the bulb's diameter: a rectangle 20 wide gives a bulb of 9 and
    // a stem of about 5.
    const double bulb = r.width() * 0.45;
    QPainterPath tube;
    tube.addRoundedRect(QRectF(cx - bulb * 0.28, r.top(), bulb * 0.56, r.height() - bulb * 0.8), bulb * 0.28, bulb * 0.28);
    tube.addEllipse(QPointF(cx, r.bottom() - bulb / 2), bulb / 2, bulb / 2);
    g.setPen(QPen(QColor(90, 90, 90), 1.2));
    g.setBrush(QColor(245, 245, 245));
    // Merging stem and bulb into one outline removes the lines where they cross. Under the path's
    // default odd-even rule their overlap would also stay unfilled.
    g.drawPath(tube.simplified());
    g.setPen(Qt::NoPen);
    g.setBrush(liquid);
    // The liquid sits 2 pixels inside the glass, so the bulb must be wider than 4, which means a
    // rectangle wider than about 9.
    g.drawEllipse(QPointF(cx, r.bottom() - bulb / 2), bulb / 2 - 2, bulb / 2 - 2);
    // The column runs from 30% to 90% of the height, far enough down to join the liquid in the
    // bulb. In the 42 high icon starting at 3 it ends at 40.8, just past the bulb's centre at
    // 40.5.
    g.drawRect(QRectF(cx - bulb * 0.14, r.top() + r.height() * 0.3, bulb * 0.28, r.height() * 0.6));
    g.setPen(QPen(QColor(90, 90, 90), 1));
    for (int i = 0; i < 5; ++i) {
        const double y = r.top() + 5 + i * (r.height() * 0.55) / 4;
        g.drawLine(QPointF(cx + bulb * 0.35, y), QPointF(cx + bulb * 0.6, y));
    }
}

// Without the frame the blades lie straight on the background, as on the left strip.
void fan(QPainter& g, QRectF r, const QColor& blade, bool framed = true)
{
    const QPointF c = r.center();
    const double radius = r.width() / 2;
    g.setPen(QPen(QColor(80, 80, 80), 1.5));
    g.setBrush(QColor(225, 228, 235));
    if (framed) g.drawRoundedRect(r, 4, 4);
    for (int i = 0; i < 4; ++i) {
        // Saving and restoring per blade keeps the shift and turn from adding up, so the angles
        // are 20, 110, 200 and 290 degrees. The path can then be written once, around a hub at the
        // origin.
        g.save();
        g.translate(c);
        g.rotate(i * 90.0 + 20);
        QPainterPath p;
        p.moveTo(0, 0);
        p.cubicTo(radius * 0.2, -radius * 0.75, radius * 0.75, -radius * 0.65, radius * 0.8, -radius * 0.15);
        p.cubicTo(radius * 0.5, -radius * 0.1, radius * 0.2, 0, 0, 0);
        g.setPen(QPen(blade.darker(160), 1));
        g.setBrush(blade);
        g.drawPath(p);
        g.restore();
    }
    // Drawn after the blades to cover the point where they meet.
    g.setBrush(QColor(60, 60, 60));
    g.drawEllipse(c, radius * 0.16, radius * 0.16);
}

void bolt(QPainter& g, QRectF r, const QColor& colour)
{
    QPolygonF p;
    const double x = r.left(), y = r.top(), w = r.width(), h = r.height();
    // The corners are fractions of the rectangle, so the bolt stretches with it; drawPolygon joins
    // the last corner to the first.
    p << QPointF(x + w * 0.62, y) << QPointF(x + w * 0.18, y + h * 0.56) << QPointF(x + w * 0.46, y + h * 0.56)
      << QPointF(x + w * 0.34, y + h) << QPointF(x + w * 0.84, y + h * 0.4) << QPointF(x + w * 0.55, y + h * 0.4)
      << QPointF(x + w * 0.72, y);
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, colour.lighter(150));
    fill.setColorAt(1, colour);
    g.setPen(QPen(colour.darker(180), 1.2));
    g.setBrush(fill);
    g.drawPolygon(p);
}

void checklist(QPainter& g, QRectF r)
{
    g.setPen(QPen(QColor(110, 90, 60), 1.2));
    g.setBrush(QColor(250, 248, 235));
    g.drawRoundedRect(r, 3, 3);
    g.setBrush(QColor(150, 120, 70));
    g.drawRoundedRect(QRectF(r.center().x() - r.width() * 0.2, r.top() - 3, r.width() * 0.4, 6), 2, 2);
    for (int i = 0; i < 4; ++i) {
        // Dividing by 3.5 rather than 3 lifts the last row clear of the bottom edge. For a sheet
        // 38 high starting at 6 the rows fall at 15, 21.9, 28.7 and 35.6, and the edge is at 44.
        const double y = r.top() + 9 + i * (r.height() - 14) / 3.5;
        g.setPen(QPen(QColor(20, 140, 40), 2));
        g.drawLine(QPointF(r.left() + 5, y), QPointF(r.left() + 8, y + 3));
        g.drawLine(QPointF(r.left() + 8, y + 3), QPointF(r.left() + 13, y - 3));
        g.setPen(QPen(QColor(120, 120, 120), 1.5));
        g.drawLine(QPointF(r.left() + 17, y), QPointF(r.right() - 5, y));
    }
}

void card(QPainter& g, QRectF r)
{
    g.setPen(QPen(QColor(20, 80, 30), 1));
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, QColor(60, 150, 70));
    fill.setColorAt(1, QColor(25, 100, 40));
    g.setBrush(fill);
    // The board stops 6 pixels short of the rectangle's bottom, and the gold contacts fill that
    // strip.
    g.drawRect(r.adjusted(0, 0, 0, -6));
    g.setBrush(QColor(215, 170, 40));
    g.setPen(Qt::NoPen);
    // On a card 40 wide the contacts repeat every 4 pixels, each 2.5 wide with a gap of 1.5.
    for (int i = 0; i < 8; ++i) g.drawRect(QRectF(r.left() + 4 + i * (r.width() - 8) / 8, r.bottom() - 6, (r.width() - 8) / 8 - 1.5, 6));
    chip(g, QRectF(r.left() + r.width() * 0.22, r.top() + r.height() * 0.2, r.width() * 0.5, r.height() * 0.4), QColor(40, 40, 45), "");
}

}  // namespace

QPixmap Left_Strip(int width, int height)
{
    QPixmap p = blank(width, height);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(20, 40, 95));
    sky.setColorAt(0.6, QColor(35, 85, 150));
    sky.setColorAt(1, QColor(15, 30, 70));
    g.fillRect(p.rect(), sky);
    // Circuit traces.
    g.setPen(QPen(QColor(120, 170, 230, 90), 1));
    for (int i = 0; i < 6; ++i) {
        // Multiplying before the integer division loses nothing at the end: the last trace lands
        // exactly on width - 5, mirroring the first at 5.
        const int x = 5 + i * (width - 10) / 5;
        g.drawLine(x, 0, x, height);
        g.drawEllipse(QPointF(x, 40.0 + i * 37 % 200), 1.5, 1.5);
    }
    thermometer(g, QRectF(width / 2.0 - 9, 14, 18, 44), QColor(210, 40, 40));
    fan(g, QRectF(width / 2.0 - 14, 70, 28, 28), QColor(150, 190, 240), false);
    bolt(g, QRectF(width / 2.0 - 10, 110, 20, 30), QColor(240, 190, 30));
    // The name runs up the strip below the bolt, never into it: centred in
    // what is left, smaller where the font at hand is wider.
    const double top = 148, bottom = height - 8;
    QFont f("Sans Serif");
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    const QString name = "KORVEX MONITOR";
    const double room = bottom - top;
    // The size from one measure at 14 pixels, the glyphs' advance scaling
    // with the size and the spacing not: each size tried would load a font
    // of its own. Made smaller still where the estimate was too large.
    int size = 14;
    f.setPixelSize(size);
    double length = QFontMetricsF(f).horizontalAdvance(name);
    if (length > room) {
        const double spacing = 2.0 * name.size();
        // The 2 pixels after each of the 14 characters do not shrink, so they are taken off both
        // sides first. With a room of 144 and a measured length of 168, 14 * (144 - 28) / (168 -
        // 28) is 11.6, cut to 11. A room smaller than the spacing gives a negative number, which
        // the clamp turns into 8.
        if (length > spacing) size = std::clamp(static_cast<int>(14 * (room - spacing) / (length - spacing)), 8, 13);
        for (;; --size) {
            f.setPixelSize(size);
            length = QFontMetricsF(f).horizontalAdvance(name);
            // Size 8 ends the loop even if the name is still too long; it then overhangs both ends
            // equally. The length left here belongs to the final size, which the centring below
            // relies on.
            if (length <= room || size == 8) break;
        }
    }
    g.save();
    // After the quarter turn the text runs upwards and the tops of its letters point left, so the
    // baseline goes about a third of the size right of the middle. The start is raised by half the
    // unused room.
    g.translate(width / 2.0 + size / 3.0, bottom - (bottom - top - length) / 2);
    g.rotate(-90);
    g.setFont(f);
    g.setPen(QColor(255, 255, 255, 220));
    g.drawText(QPointF(0, 0), name);
    g.restore();
    return p;
}

QPixmap Group_Icon(Group group)
{
    if (group == Group::Sensor) return Sensor_Icon("");  // unmarked until a chip is known
    QPixmap p = blank(48, 48);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (group) {
    case Group::PCI: card(g, QRectF(4, 10, 40, 30)); break;
    // Handled by the early return above; the case keeps every group named in the switch.
    case Group::Sensor: break;
    case Group::Progress: checklist(g, QRectF(9, 6, 30, 38)); break;
    case Group::Temperature: thermometer(g, QRectF(14, 3, 20, 42), QColor(215, 35, 35)); break;
    case Group::Fan: fan(g, QRectF(5, 5, 38, 38), QColor(90, 140, 210)); break;
    case Group::Voltage: bolt(g, QRectF(9, 3, 30, 42), QColor(235, 180, 20)); break;
    }
    return p;
}

// The match is on the start of the name and is case-sensitive; a name with neither prefix gives a
// blank chip.
QPixmap Sensor_Icon(std::string_view chip_name)
{
    // The maker's mark, as the part itself carries it; none before a chip is known.
    const QString mark = chip_name.starts_with("W83") ? "W83" : chip_name.starts_with("AS99") ? "AS99" : "";
    QPixmap p = blank(48, 48);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    chip(g, QRectF(7, 12, 34, 24), QColor(45, 45, 55), mark);
    return p;
}

QPixmap Image_List(int index)
{
    QPixmap p = blank(16, 16);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0: {  // file: a folder
        g.setPen(QPen(QColor(150, 110, 20), 1));
        g.setBrush(QColor(245, 205, 80));
        QPainterPath path;
        path.moveTo(1.5, 3.5);
        path.lineTo(6.5, 3.5);
        path.lineTo(8, 5);
        path.lineTo(14.5, 5);
        path.lineTo(14.5, 13.5);
        path.lineTo(1.5, 13.5);
        path.closeSubpath();
        g.drawPath(path);
        break;
    }
    case 1: {  // monitor: a screen with a trace
        g.setPen(QPen(QColor(60, 60, 60), 1));
        g.setBrush(QColor(30, 60, 110));
        g.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1, 1);
        g.setPen(QPen(QColor(120, 240, 120), 1.2));
        const QPointF trace[] = {{3, 8}, {5.5, 8}, {7, 4.5}, {8.5, 10}, {10, 7}, {13, 7}};
        g.drawPolyline(trace, 6);
        g.setPen(QPen(QColor(80, 80, 80), 1.5));
        g.drawLine(QPointF(8, 12), QPointF(8, 14));
        g.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
        break;
    }
    case 2: {  // setup: a gear
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(110, 115, 125));
        g.translate(8, 8);
        // Each tooth is drawn at the top and the painter turned 45 degrees for the next. The teeth
        // reach in to 3.5 from the centre, so the disc of radius 5.2 covers their inner ends.
        for (int i = 0; i < 8; ++i) {
            g.drawRect(QRectF(-1.5, -7.5, 3, 4));
            g.rotate(45);
        }
        g.drawEllipse(QPointF(0, 0), 5.2, 5.2);
        g.setBrush(QColor(235, 235, 235));
        g.drawEllipse(QPointF(0, 0), 2, 2);
        break;
    }
    case 3: {  // default: a star
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Points alternate between radius 7 and 3 in steps of 36 degrees. Starting at -90
            // degrees puts the first tip straight up, at (8, 1.5), because y grows downwards.
            const double r = i % 2 ? 3.0 : 7.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
        }
        g.setPen(QPen(QColor(170, 120, 0), 1));
        g.setBrush(QColor(255, 210, 40));
        g.drawPolygon(star);
        break;
    }
    case 4: {  // help: a question mark in a blue disc
        QRadialGradient disc(QPointF(6, 5), 9);
        disc.setColorAt(0, QColor(120, 170, 255));
        disc.setColorAt(1, QColor(20, 70, 180));
        g.setPen(Qt::NoPen);
        g.setBrush(disc);
        g.drawEllipse(QRectF(1, 1, 14, 14));
        QFont f("Sans Serif");
        f.setPixelSize(11);
        f.setBold(true);
        g.setFont(f);
        g.setPen(Qt::white);
        g.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, "?");
        break;
    }
    // Takes 5 and also any index outside the range, so a wrong index still yields a picture.
    default: {  // exit: a door with an arrow
        g.setPen(QPen(QColor(90, 50, 20), 1));
        g.setBrush(QColor(170, 110, 60));
        g.drawRect(QRectF(2.5, 1.5, 7, 13));
        g.setBrush(QColor(240, 220, 120));
        g.drawEllipse(QPointF(8, 8.5), 0.9, 0.9);
        g.setPen(QPen(QColor(200, 30, 30), 2));
        g.drawLine(QPointF(9, 8), QPointF(15, 8));
        g.drawLine(QPointF(12.5, 5.5), QPointF(15, 8));
        g.drawLine(QPointF(12.5, 10.5), QPointF(15, 8));
        break;
    }
    }
    return p;
}

QIcon Window_Icon(std::initializer_list<int> sizes, QIcon icon)
{
    for (int size : sizes) {
        QPixmap p = blank(size, size);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        const double s = size;
        QRadialGradient face(QPointF(s * 0.4, s * 0.35), s * 0.6);
        face.setColorAt(0, QColor(60, 110, 190));
        face.setColorAt(1, QColor(15, 35, 85));
        // Line widths scale with the icon but never fall below one pixel: size 48 gives 2 here,
        // size 16 gives 1.
        g.setPen(QPen(QColor(200, 205, 215), std::max(1.0, s / 24)));
        g.setBrush(face);
        g.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));
        // The dial: green to red, and a needle near the middle.
        for (int i = 0; i <= 8; ++i) {
            // Nine marks sweep 270 degrees clockwise from lower left over the top to lower right,
            // leaving the gap at the bottom. The hue falls by 15 a mark, from 120 (green) to 0
            // (red).
            const double a = M_PI * (0.75 + i * 1.5 / 8);
            const QColor c = QColor::fromHsv(120 - i * 15, 220, 240);
            g.setPen(QPen(c, std::max(1.0, s / 16), Qt::SolidLine, Qt::RoundCap));
            g.drawLine(QPointF(s / 2 + s * 0.3 * std::cos(a), s / 2 + s * 0.3 * std::sin(a)),
                       QPointF(s / 2 + s * 0.38 * std::cos(a), s / 2 + s * 0.38 * std::sin(a)));
        }
        const double needle = M_PI * 1.3;
        g.setPen(QPen(QColor(255, 255, 255), std::max(1.0, s / 14), Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2 + s * 0.3 * std::cos(needle), s / 2 + s * 0.3 * std::sin(needle)));
        g.setBrush(QColor(230, 60, 50));
        g.setPen(Qt::NoPen);
        g.drawEllipse(QPointF(s / 2, s / 2), s * 0.07, s * 0.07);
        // The painter must finish with the pixmap before the icon takes it.
        g.end();
        icon.addPixmap(p);
    }
    return icon;
}

}  // namespace pictures
