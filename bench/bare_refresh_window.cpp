// The yardstick for the window's cost per refresh and memory: a bare Qt window of the
// window's fixed size with seventeen labels that get new texts every 2 s,
// with no bus, no helper and no readout behind them. Same options as the
// window for the benchmark: --startup-time, --quit-after=MS; and
// --texts-from-stdin: the texts of each readout line korvex-cli --watch
// --json writes, instead of new numbers for every label at every tick, so
// that it changes on screen what the window changes and no more.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QElapsedTimer since_start;
    since_start.start();
    int quit_after = -1;
    bool startup_time = false, from_stdin = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--quit-after=", 13) == 0) quit_after = std::atoi(argv[i] + 13);
        else if (std::strcmp(argv[i], "--startup-time") == 0) startup_time = true;
        else if (std::strcmp(argv[i], "--texts-from-stdin") == 0) from_stdin = true;
        else return std::fprintf(stderr, "korvex-bare-refresh-window: unknown option %s\n", argv[i]), 2;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(472, 312);
    std::array<QLabel*, 17> labels{};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        labels[i] = new QLabel("?????", &window);
        labels[i]->move(16 + 224 * static_cast<int>(i / 9), 16 + 30 * static_cast<int>(i % 9));
        labels[i]->resize(200, 24);
    }
    int tick = 0;
    // The window's own count says when its first readout is shown: the
    // moment to compare memory at.
    auto shown = [&] {
        if (startup_time && ++tick == 1)
            std::fprintf(stderr, "bare window: first refresh shown after %lld ms\n", static_cast<long long>(since_start.elapsed()));
    };
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        for (std::size_t i = 0; i < labels.size(); ++i)
            labels[i]->setText(QString::number(1.5 + 0.01 * static_cast<double>((tick + static_cast<int>(i)) % 50), 'f', 2));
        shown();
    });
    static const char* const fields[] = {"Volt1", "Volt2", "Volt3", "Volt4", "Volt5", "Volt6", "Volt7", "VBat", "V5SB",
                                         "Temp1", "Temp2", "Temp3", "Temp4", "Temp5", "Fan1",  "Fan2",  "Fan3"};
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(from_stdin);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[8192];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, static_cast<int>(n));
        for (int nl; (nl = static_cast<int>(pending.indexOf('\n'))) >= 0;) {
            const QJsonObject packet = QJsonDocument::fromJson(pending.left(nl)).object().value("packet").toObject();
            pending.remove(0, nl + 1);
            if (packet.isEmpty()) continue;
            // QLabel draws again only a text that changed, as the window's labels do.
            for (std::size_t i = 0; i < labels.size(); ++i) labels[i]->setText(packet.value(fields[i]).toString());
            shown();
        }
    });
    if (!from_stdin) refresh.start(2000);
    window.show();
    if (startup_time)
        QTimer::singleShot(0, [&] { std::fprintf(stderr, "bare window: window shown after %lld ms\n", static_cast<long long>(since_start.elapsed())); });
    if (quit_after >= 0) QTimer::singleShot(quit_after, &window, [&] { window.close(); });
    return app.exec();
}
