// Renders the window after its first refresh on the simulated PC, one PNG per
// tab, without a display: korvex-render OUTPUT_DIR [PRESET]
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>

#include "bus/Port_IO.h"
#include "sim/Scenario.h"
#include "ui/Monitor.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Prepare_Application();
    const QString out = argc > 1 ? argv[1] : ".";
    auto made = sim::Make_Simulated_PC(argc > 2 ? argv[2] : "ich2-still");
    if (!made.pc) return std::fprintf(stderr, "%s\n", made.error.c_str()), 2;
    sim::Pc_Backend backend(*made.pc);
    Port_Backend_Scope scope(&backend);
    Monitor_Options options;
    options.lock_dir = QDir::tempPath().toStdString();
    TForm1 window(options);
    window.show();
    if (qEnvironmentVariableIsSet("KORVEX_RENDER_FONTS"))
        for (QLabel* l : {window.lblVID, window.lblT1})
            std::printf("%s: %s bold=%d px=%d\n", qPrintable(l->objectName()), qPrintable(QFontInfo(l->font()).family()),
                        QFontInfo(l->font()).bold(), l->font().pixelSize());
    window.Timer2Timer();
    QDir().mkpath(out);
    for (auto [tab, name] : {std::pair{window.TabSheet1, "main"}, {window.TabSheet4, "monitor"}, {window.TabSheet3, "debug"}}) {
        window.PageControl1->setCurrentWidget(tab);
        app.processEvents();
        const QString file = out + "/window-" + name + ".png";
        if (!window.grab().save(file)) return std::fprintf(stderr, "cannot write %s\n", qPrintable(file)), 1;
        std::printf("%s\n", qPrintable(file));
    }
    const QString icon = out + "/korvex-monitor.png";
    window.windowIcon().pixmap(128, 128).save(icon);
    std::printf("%s\n", qPrintable(icon));
    window.close();
    return 0;
}
