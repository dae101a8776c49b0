#include "ui/Style.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QProxyStyle>
#include <QRegion>
#include <QStyleOptionGroupBox>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// Application-wide hint settings, set by the window as it is created.
int hint_pause_ms = 300;
int hint_hide_ms = 5000;
bool substitute_fonts = false;

// The hint delay is a style hint in Qt.
class Hint_Style final : public QProxyStyle {
public:
    explicit Hint_Style(const QString& key) : QProxyStyle(QStyleFactory::create(key)) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay) return hint_pause_ms;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

    // The tool bar's extension button, which a bar its three buttons fit
    // never shows, still takes its icon at the bar's making. Qt's own is a
    // set of image files whose format Qt finds by loading every image plugin
    // it has (gif, ico, jpeg and libjpeg): drawn here instead, the same
    // double chevron, and no plugin is loaded.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        if (icon == SP_ToolBarVerticalExtensionButton) {
            g.translate(16, 0);
            g.rotate(90);
        }
        for (const int x : {4, 8}) g.drawPolyline(QPolygon({QPoint(x, 4), QPoint(x + 3, 7), QPoint(x, 10)}));
        g.end();
        return QIcon(p);
    }

    // A group box as the form was laid out for: its frame's top line through
    // the middle of its caption, the caption on a gap in the line, so that a
    // first row 16 pixels down lies inside the frame (Fusion starts the frame
    // below the caption, on that row).
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const auto* box = qobject_cast<const QGroupBox*>(widget);
        if (element != PE_FrameGroupBox || !box || box->title().isEmpty()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QRectF frame = QRectF(option->rect.adjusted(0, option->fontMetrics.height() / 2, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(option->palette.color(QPalette::Window).darker(130));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(frame, 2, 2);
        painter->restore();
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || !box || !(box->subControls & SC_GroupBoxFrame) || box->text.isEmpty()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionGroupBox part = *box;
        part.subControls = SC_GroupBoxFrame;
        const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
        painter->save();
        painter->setClipRegion(QRegion(box->rect) - QRegion(label.adjusted(-2, 0, 2, 0)));
        QProxyStyle::drawComplexControl(control, &part, painter, widget);
        painter->restore();
        part.subControls = box->subControls & ~SC_GroupBoxFrame;
        QProxyStyle::drawComplexControl(control, &part, painter, widget);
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

}  // namespace

// 8 pt at 96 dots per inch is 11 pixels; pixel sizes keep the geometry
// whatever DPI the platform reports.
QFont UI_Font(const char* family, bool bold)
{
    QFont f(substitute_fonts ? QString("Sans Serif") : QString(family));
    f.setPixelSize(substitute_fonts ? 10 : 11);
    f.setBold(bold);
    return f;
}

void Set_Hint_Times(int pause_ms, int hide_ms)
{
    hint_pause_ms = pause_ms;
    hint_hide_ms = hide_ms;
}

void Prepare_Application(const std::string& style)
{
    // Fusion unless the user asked Qt for another (-style); one Qt does not
    // have falls back to Fusion too.
    const QString key = QString::fromStdString(style);
    QApplication::setStyle(new Hint_Style(QStyleFactory::keys().contains(key, Qt::CaseInsensitive) ? key : "Fusion"));
    qApp->installEventFilter(new Hint_Timing);
    // Debian's fonts-wine ships metric-compatible Tahoma and MS Sans Serif,
    // outside fontconfig's path. Its Tahoma Bold draws hairline strokes at
    // 8 pt; the regular face emboldened by Qt reads as bold.
    // Whether a family is there is read from the font list, which the first
    // font of any kind reads anyway: asking a font of that name what it
    // resolves to would load a font (and a stand-in's) for each question.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStringList families = QFontDatabase::families();
#else
    QStringList families = QFontDatabase().families();
#endif
    // A family several foundries ship is listed as "Tahoma [Wine]".
    const auto present = [&](const char* family) {
        const QString name(family);
        return std::any_of(families.begin(), families.end(),
                           [&](const QString& f) { return f == name || f.startsWith(name + " ["); });
    };
    const std::pair<const char*, const char*> wanted[] = {
        {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
        {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf"},
    };
    for (const auto& [family, file] : wanted) {
        if (present(family) || !QFile::exists(file)) continue;
        const int id = QFontDatabase::addApplicationFont(file);
        if (id >= 0) families += QFontDatabase::applicationFontFamilies(id);
    }
    substitute_fonts = !present("Tahoma") || !present("MS Sans Serif");
}

