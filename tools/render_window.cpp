// Renders the window after its first refresh on the simulated PC, one PNG per
// tab, without a display: korvex-render [OUTPUT_DIR [PRESET]]
#include <QApplication>
#include <QCommandLineParser>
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
    // Options are options: "--help" is no directory to write into, and a word
    // that starts with "-" is no preset.
    QCommandLineParser parser;
    parser.addHelpOption();
    // Read before the application starts, so that a wrong word is the one
    // line below and nothing of Qt's.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) {
        QString why = parser.errorText();
        if (why.endsWith('.')) why.chop(1);
        std::fprintf(stderr, "korvex-render: %s; see korvex-render --help\n", qPrintable(why));
        return 2;
    }
    if (parser.isSet("help")) {
        // Written here: Qt 5's own help text asks for the application, which
        // is not made yet.
        std::printf("Usage: korvex-render [OUTPUT_DIR [PRESET]]\n"
                    "Renders the window's tabs on the simulated PC to PNG files, without a display.\n\n"
                    "  OUTPUT_DIR  where the PNG files go (default: the current directory)\n"
                    "  PRESET      the simulated PC (default: ich2-still)\n"
                    "  -h, --help  this text\n");
        return 0;
    }
    const QStringList words = parser.positionalArguments();
    if (words.size() > 2) {
        std::fprintf(stderr, "korvex-render: at most an output directory and a preset; see korvex-render --help\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Prepare_Application();
    const QString out = words.size() > 0 ? words[0] : ".";
    const std::string preset = words.size() > 1 ? words[1].toStdString() : "ich2-still";
    // The bus helper built beside this tool serves the simulated PC, which
    // is no machine's bus and takes no lock.
    std::error_code ec;
    const auto helper = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "korvex-cli";
    Monitor_Options options;
    options.launch = Process_Launcher(helper.string(), {"--serve", "--simulate=" + preset});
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
