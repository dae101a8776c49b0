// Renders the window after its first refresh on the simulated PC, one PNG per
// tab, without a display: korvex-render OUTPUT_DIR [PRESET]
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>

#include <filesystem>
#include <system_error>

#include "ui/Monitor.h"
#include "ui/Style.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Prepare_Application();
    const QString out = argc > 1 ? argv[1] : ".";
    // The bus helper built beside this tool serves the simulated PC, which
    // is no machine's bus and takes no lock.
    std::error_code ec;
    const auto helper = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "korvex-cli";
    Monitor_Options options;
    options.launch = Process_Launcher(helper.string(), {"--serve", std::string("--simulate=") + (argc > 2 ? argv[2] : "ich2-still")});
    TForm1 window(options);
    if (window.refusal().status != 0) return std::fprintf(stderr, "%s\n", window.refusal().line.c_str()), 2;
    window.show();
    if (qEnvironmentVariableIsSet("KORVEX_RENDER_FONTS"))
        for (QLabel* l : {window.lblVID, window.lblT1})
            std::printf("%s: %s bold=%d px=%d\n", qPrintable(l->objectName()), qPrintable(QFontInfo(l->font()).family()),
                        QFontInfo(l->font()).bold(), l->font().pixelSize());
    window.Timer2Timer();
    while (window.readout_running()) app.processEvents(QEventLoop::WaitForMoreEvents);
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
