// The yardstick for the window's cost per refresh and memory: a bare Qt window of the
// window's fixed size with seventeen labels that get new texts every 2 s,
// with no bus, no helper and no readout behind them. Same options as the
// window for the benchmark: --startup-time, --quit-after=MS.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QElapsedTimer since_start;
    since_start.start();
    int quit_after = -1;
    bool startup_time = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--quit-after=", 13) == 0) quit_after = std::atoi(argv[i] + 13);
        if (std::strcmp(argv[i], "--startup-time") == 0) startup_time = true;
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
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        ++tick;
        for (std::size_t i = 0; i < labels.size(); ++i)
            labels[i]->setText(QString::number(1.5 + 0.01 * static_cast<double>((tick + static_cast<int>(i)) % 50), 'f', 2));
        // The window's own count says when its first readout is shown: the
        // moment to compare memory at.
        if (startup_time && tick == 1)
            std::fprintf(stderr, "bare window: first refresh shown after %lld ms\n", static_cast<long long>(since_start.elapsed()));
    });
    refresh.start(2000);
    window.show();
    if (startup_time)
        QTimer::singleShot(0, [&] { std::fprintf(stderr, "bare window: window shown after %lld ms\n", static_cast<long long>(since_start.elapsed())); });
    if (quit_after >= 0) QTimer::singleShot(quit_after, &window, [&] { window.close(); });
    return app.exec();
}
